"""The report: one HTML page whose every figure is embedded PNG data, with the sections of a
run with and without observed data, rendered by headless Chromium with every image decoded
and a screenshot that is not blank (skipped, status 77, where Chromium is missing)."""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import matplotlib

matplotlib.use("Agg")
import matplotlib.image  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import yaml  # noqa: E402

import support  # noqa: E402
import report  # noqa: E402

CHROMIUM = shutil.which("chromium")
CELLS = [f"s{i}_{j}" for i in range(5) for j in range(4)]  # 4 + 3 sequences


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def png(path, label):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    figure, axes = plt.subplots(figsize=(3, 2))
    axes.plot([0, 1, 2], [0, 2, 1], color="#0077bb")
    axes.set_title(label)
    figure.savefig(path, dpi=50)
    plt.close(figure)


def spectra(model, rows):
    return "\t".join(["model", "replicate"] + CELLS) + "\n" + "".join(
        "\t".join([model, str(r)] + [str((r + k) % 4) for k in range(len(CELLS))]) + "\n" for r in range(rows))


def make_run(run, observed):
    with open(f"{support.HERE}/tiny.yaml") as f:
        write(f"{run}/study/config.json", json.dumps(yaml.safe_load(f)))
    for model in ("iso", "island"):
        write(f"{run}/spectra/{model}.tsv", spectra(model, 3))
        png(f"{run}/plots/spectrum_{model}.png", model)
        write(f"{run}/inference/validation_{model}.tsv",
              "parameter\tmethod\tpods\tcoverage90\terror_ratio\ntheta\tloclinear\t20\t0.9\t0.4\n"
              "theta\trf\t20\t0.85\t0.45\nN1\tloclinear\t20\t0.9\t1.02\nN1\trf\t20\t0.9\t0.97\n")
    png(f"{run}/plots/statistics.png", "statistics")
    if not observed:
        return
    write(f"{run}/observed/spectrum.tsv", spectra("observed", 1))
    write(f"{run}/inference/model_choice.tsv", "model\tvotes\trejection_posterior\niso\t0.1\t0\nisland\t0.9\t1\n")
    write(f"{run}/inference/model_choice_summary.tsv",
          "chosen\tisland\nposterior\t0.93\nprior_error_rate\t0.05\ntrees\t50\ntraining_replicates\t80\n"
          "rejection_accepted\t1\nconstant_statistics\tsf_avg\nleft_out_replicates.iso\t2\n"
          "left_out_replicates.island\t0\nconfusion.iso.iso\t37\nconfusion.iso.island\t1\n"
          "confusion.island.iso\t3\nconfusion.island.island\t37\n")
    write(f"{run}/inference/parameters_island.tsv",
          "parameter\tmethod\tprior_low\tprior_high\tmean\tmedian\tq025\tq05\tq95\tq975\n"
          "theta\tloclinear\t0.005\t0.02\t0.01\t0.01\t0.006\t0.007\t0.015\t0.017\n")
    write(f"{run}/inference/fit.tsv", "check\tmodel\tstatistic\tobserved\tp_value\treplicates\n"
          "posterior_predictive\tisland\tbialsites_avg\t12\t0.5\t20\n"
          "prior\tiso\tdistance\t3.1\t0.01\t20\nprior\tisland\tdistance\t1.2\t0.6\t20\n")
    for name in ("importance", "posterior_island", "pca"):
        png(f"{run}/plots/{name}.png", name)


def images(page):
    return re.findall(r'<img alt="[^"]*" src="data:image/png;base64,([^"]+)">', page)


class Page(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="workflow-report-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_sections_and_embedded_figures(self):
        cases = [(True, ["Model choice", "Parameter estimates", "Validation", "Goodness of fit",
                         "Flagged: iso", "theta is well informed", "N1 is hardly informed",
                         'alt="observed and iso spectra"'], 3 + 2 + 1),
                 (False, ["No observed data in the config", "Validation", 'alt="iso spectrum"'], 2 + 1)]
        for observed, phrases, count in cases:
            with self.subTest(observed=observed):
                run = f"{self.tmp}/{observed}"
                make_run(run, observed)
                page, _ = report.report(run)
                for phrase in phrases:
                    self.assertIn(phrase, page)
                self.assertNotIn("src=\"plots/", page, "no figure is a link to a file")
                found = images(page)
                self.assertEqual(len(found), count)
                for data in found:
                    self.assertEqual(base64.b64decode(data)[:8], b"\x89PNG\r\n\x1a\n")

    @unittest.skipIf(CHROMIUM is None, "chromium is not installed")
    def test_chromium_decodes_every_image_and_draws_the_page(self):
        make_run(self.tmp, True)
        page, _ = report.report(self.tmp)
        # A script that, once the page has loaded, counts the images the browser decoded.
        probe = ('<script>window.addEventListener("load",()=>{const i=[...document.images];'
                 'document.body.setAttribute("data-decoded",i.length+":"+'
                 'i.filter(x=>x.complete&&x.naturalWidth>0).length)})</script></body>')
        path = f"{self.tmp}/probe.html"
        write(path, page.replace("</body>", probe))
        dom = chromium(self.tmp, "dom", ["--virtual-time-budget=5000", "--dump-dom", f"file://{path}"])
        decoded = re.search(r'data-decoded="(\d+):(\d+)"', dom.stdout)
        self.assertIsNotNone(decoded, dom.stderr[-2000:])
        self.assertEqual(decoded.group(1), str(len(images(page))))
        self.assertEqual(decoded.group(2), decoded.group(1), "every image decoded")
        shot = f"{self.tmp}/shot.png"
        chromium(self.tmp, "shot", ["--window-size=1000,1400", f"--screenshot={shot}",
                                    f"file://{self.tmp}/probe.html"])
        pixels = matplotlib.image.imread(shot)[:, :, :3]
        self.assertGreater(pixels.std(), 0.05, "the screenshot is not one colour")
        self.assertGreater((pixels.mean(axis=2) < 0.9).mean(), 0.01, "text and figures are drawn")


def chromium(tmp, name, args):
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={tmp}/profile-{name}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return subprocess.run([CHROMIUM] + flags + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=120)


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(support.SKIP_STATUS if CHROMIUM is None else 0)
