"""The report: one HTML page whose every figure is embedded PNG data, with the sections of a
run with and without observed data and of a run without the newer inference files; its
summary first (the model choice's answer, the estimates, the fit, the data kept), numbers to
three significant digits, every model's switches and drawn parameters in words, natural units
from the posterior sample; rendered by headless Chromium with every image decoded and a
screenshot that is not blank (skipped, status 77, where Chromium is missing)."""

import base64
import contextlib
import io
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
import numpy as np  # noqa: E402
import yaml  # noqa: E402

import support  # noqa: E402
import errors  # noqa: E402
import report  # noqa: E402
import report_html  # noqa: E402
import report_sections  # noqa: E402
import report_units  # noqa: E402
import study_config  # noqa: E402
import study_object  # noqa: E402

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


def tiny_config(**changes):
    with open(f"{support.HERE}/tiny.yaml") as f:
        config = yaml.safe_load(f)
    config.update(changes)
    return study_config.prepared(config)


PARAMETERS = ("parameter\tmethod\tprior_low\tprior_high\tmean\tmedian\tq025\tq05\tq95\tq975\n"
              "theta\tloclinear\t0.005\t0.02\t0.0101\t0.00996321\t0.00612345\t0.007\t0.015\t0.0171111\n"
              "theta\trf\t0.005\t0.02\t0.011\t0.0112\t0.0065\t0.007\t0.016\t0.018\n"
              "N1\tloclinear\t0.5\t2\t1.1\t1.05\t0.61\t0.7\t1.7\t1.9\n"
              "N1\trf\t0.5\t2\t1.2\t1.15\t0.62\t0.7\t1.7\t1.9\n"
              "Na\tloclinear\t1\t1\t1\t1\t1\t1\t1\t1\n")


def posterior(rows=200, seed=1):
    """A local-linear sample of island with weights, in the estimation step's columns."""
    rng = np.random.default_rng(seed)
    names = ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12", "M21", "prop"]
    values = np.column_stack([rng.uniform(0.008, 0.012, rows), np.full(rows, 0.01),
                              np.exp(rng.uniform(-0.3, 0.3, rows)), np.ones(rows), np.ones(rows),
                              rng.uniform(0.5, 2, rows), rng.uniform(1, 10, rows),
                              rng.uniform(1, 10, rows), rng.uniform(0, 0.1, rows)])
    return "weight\t" + "\t".join(names) + "\n" + "".join(
        f"{w}\t" + "\t".join(repr(float(v)) for v in row) + "\n"
        for w, row in zip(rng.uniform(0.1, 1, rows), values))


def make_run(run, observed, newer=True, config=None):
    """A run folder: today's outputs, and with newer the inference files of the recommended
    estimates, the validation points, the out-of-bag error, the check's confusion and the
    posterior sample."""
    write(f"{run}/study/config.json", json.dumps(config or tiny_config()))
    for model in ("iso", "island"):
        write(f"{run}/spectra/{model}.tsv", spectra(model, 3))
        png(f"{run}/plots/spectrum_{model}.png", model)
        write(f"{run}/inference/validation_{model}.tsv",
              "parameter\tmethod\tpods\tcoverage90\terror_ratio\ntheta\tloclinear\t20\t0.9\t0.4\n"
              "theta\trf\t20\t0.85\t0.45\nN1\tloclinear\t20\t0.9\t1.02\nN1\trf\t20\t0.9\t0.97\n")
        if newer:
            write(f"{run}/inference/validation_points_{model}.tsv",
                  "pod\tparameter\tmethod\ttruth\tmedian\tq025\tq975\n" + "".join(
                      f"{pod}\ttheta\t{m}\t{0.005 + 0.001 * pod}\t{0.006 + 0.001 * pod}\t0.005\t0.02\n"
                      for pod in range(5) for m in ("loclinear", "rf")))
    png(f"{run}/plots/statistics.png", "statistics")
    if newer:
        write(f"{run}/check/confusion.tsv", "true\tiso\tisland\niso\t98\t2\nisland\t51\t49\n")
    if not observed:
        return
    write(f"{run}/observed/spectrum.tsv", spectra("observed", 1))
    write(f"{run}/inference/model_choice.tsv", "model\tvotes\trejection_posterior\niso\t0.1\t0\nisland\t0.9\t1\n")
    write(f"{run}/inference/model_choice_summary.tsv",
          "chosen\tisland\nposterior\t0.996321\nprior_error_rate\t0.00550407\ntrees\t50\n"
          "training_replicates\t80\nrejection_accepted\t1\nconstant_statistics\tsf_avg\n"
          "left_out_replicates.iso\t2\nleft_out_replicates.island\t0\nconfusion.iso.iso\t37\n"
          "confusion.iso.island\t1\nconfusion.island.iso\t3\nconfusion.island.island\t37\n")
    write(f"{run}/inference/parameters_island.tsv", PARAMETERS)
    write(f"{run}/inference/fit.tsv", "check\tmodel\tstatistic\tobserved\tp_value\treplicates\n"
          "posterior_predictive\tisland\tbialsites_avg\t12\t0.5\t20\n"
          "posterior_predictive\tisland\tFST_avg\t0.2\t0.01\t20\n"
          "prior\tiso\tdistance\t3.1\t0.01\t20\nprior\tisland\tdistance\t1.2\t0.6\t20\n")
    for name in ("importance", "posterior_island", "pca"):
        png(f"{run}/plots/{name}.png", name)
    if newer:
        write(f"{run}/inference/posterior_island.tsv", posterior())
        write(f"{run}/inference/oob_error.tsv", "trees\terror\n10\t0.2\n20\t0.1\n50\t0.06\n")
        write(f"{run}/inference/lda_points.tsv", "model\tld1\tld2\n" + "".join(
            f"{m}\t{x}\t{0.5 * x}\n" for m in ("iso", "island") for x in range(-3, 4))
            + "observed\t0.5\t-1\n")
        write(f"{run}/inference/recommended_island.tsv",
              "parameter\tmethod\tmedian\tq025\tq975\tcoverage90\terror_ratio\tsecond_method\tsecond_median\n"
              "theta\trf\t0.0112345\t0.0065\t0.018\t0.85\t0.45\tloclinear\t0.00996321\n"
              "N1\tloclinear\t1.05\t0.61\t1.9\t0.9\t1.02\trf\t1.15\n")


def summary_of(page):
    return page[page.index("<div class=summary>"):page.index("</div>")]


def images(page):
    return re.findall(r'<img alt="[^"]*" src="data:image/png;base64,([^"]+)">', page)


class Page(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="workflow-report-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_sections_and_embedded_figures(self):
        # Images: importance, (out-of-bag error, discriminant axes), posterior, (two validation
        # scatters), pca, two spectra, statistics.
        cases = [(True, True, ["Model choice", "Parameter estimates", "Validation", "Goodness of fit",
                               "Flagged: iso", "theta is well informed", "N1 is hardly informed",
                               'alt="observed and iso spectra"', "Rejection, leave-one-out",
                               'alt="out-of-bag error against trees"', "sI_J",
                               'alt="reference and observed data on the discriminant axes"'], 10),
                 (True, False, ["Model choice", "Flagged: iso", 'alt="prior and posterior densities'
                                " of island\"", "Random forest, out of bag"], 6),
                 (False, True, ["No observed data in the config", "Validation",
                                'alt="iso spectrum"', 'alt="estimates against truth of iso"'], 5)]
        for observed, newer, phrases, count in cases:
            with self.subTest(observed=observed, newer=newer):
                run = f"{self.tmp}/{observed}{newer}"
                make_run(run, observed, newer)
                page, units = report.report(run)
                self.assertIsNone(units, "no units in the config, no units.tsv")
                for phrase in phrases:
                    self.assertIn(phrase, page)
                self.assertNotIn("src=\"plots/", page, "no figure is a link to a file")
                found = images(page)
                self.assertEqual(len(found), count)
                for data in found:
                    self.assertEqual(base64.b64decode(data)[:8], b"\x89PNG\r\n\x1a\n")

    def test_numbers_are_shown_to_three_significant_digits(self):
        cases = [("0.996321", "0.996"), ("0.00550407", "0.0055"), ("123456.7", "123,000"), ("2.5e15", "2.5e+15"),
                 ("37", "37"), ("-9", "-9"), ("nan", "nan"), ("island", "island"), ("", ""),
                 ("1e-07", "1e-07")]
        self.assertEqual([report_html.sig(text) for text, _ in cases], [shown for _, shown in cases])
        make_run(self.tmp, True)
        page, _ = report.report(self.tmp)
        self.assertIn("<td>0.00996</td>", page)
        self.assertNotIn("0.00996321", page, "full precision stays in the TSVs")

    def test_a_damaged_table_is_refused_with_its_name_and_status_1(self):
        cases = [("inference/posterior_island.tsv", "weight\ttheta\n1\tx\n",
                  "a row with text where a number goes or of other width than the header"),
                 ("inference/posterior_island.tsv", "weight\ttheta\n0\t0.01\n", "no row of positive weight"),
                 ("inference/recommended_island.tsv", "parameter\tmethod\tmedian\n", "no column q025"),
                 ("inference/validation_points_iso.tsv",
                  "pod\tparameter\tmethod\ttruth\tmedian\tq025\tq975\n0\ttheta\trf\t1\t1\t1\n",
                  "line 2: 6 fields, not 7"),
                 ("inference/lda_points.tsv", "model\tld1\tld2\niso\t1\tx\n",
                  "a row with text where an axis's number goes"),
                 ("study/config.json", "{", "not JSON: Expecting property name enclosed in"
                  " double quotes: line 1 column 2 (char 1)")]
        for n, (name, text, message) in enumerate(cases):
            with self.subTest(name=name, message=message):
                run = f"{self.tmp}/{n}"
                make_run(run, True)
                write(f"{run}/{name}", text)
                told = io.StringIO()
                with contextlib.redirect_stderr(told):
                    status = report.main(["report.py", "--run", run,
                                          "--out-html", f"{run}/report.html"])
                self.assertEqual(status, 1)
                self.assertEqual(told.getvalue(), f"report.py: {run}/{name}: {message}\n")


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


class Summary(unittest.TestCase):
    """The answer on the first screen: the model, its posterior and prior error rate as in
    model_choice_summary.tsv, one line per estimated parameter, the fit, the data kept."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="workflow-report-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_the_summary_comes_first_with_the_recommended_estimate_or_the_local_linear_one(self):
        # The recommended file's method and numbers where it exists; else the local-linear
        # row, fixed parameters (Na) left out.
        cases = [(True, [["theta", "0.0112", "0.0065 to 0.018", "rf", "loclinear 0.00996"],
                         ["N1", "1.05", "0.61 to 1.9", "loclinear", "rf 1.15"]]),
                 (False, [["theta", "0.00996", "0.00612 to 0.0171", "loclinear"],
                          ["N1", "1.05", "0.61 to 1.9", "loclinear"]])]
        for newer, lines in cases:
            with self.subTest(newer=newer):
                run = f"{self.tmp}/{newer}"
                make_run(run, True, newer)
                page, _ = report.report(run)
                self.assertLess(page.index("<div class=summary>"), page.index("<h2>Study</h2>"))
                summary = summary_of(page)
                told = report_html.read_summary(f"{run}/inference/model_choice_summary.tsv")
                self.assertIn(f"Chosen model: <b>{told['chosen']}</b>, posterior probability"
                              f" <b>{report_html.sig(told['posterior'])}</b> (prior error rate"
                              f" {report_html.sig(told['prior_error_rate'])})", summary)
                self.assertEqual(cells(summary)[1:], lines)
                self.assertIn("Fit: island produces data like the observed (prior check p = 0.6);"
                              " 1 of 2 statistics with a posterior predictive p below 0.05.", summary)
                self.assertIn("Data: 2 loci; 700 sites, 4 sequences of species A and 3 of species B"
                              " a locus.", summary)

    def test_the_fit_verdict_takes_the_holm_adjusted_p_value_when_there_is_one(self):
        make_run(self.tmp, True)
        write(f"{self.tmp}/inference/fit.tsv",
              "check\tmodel\tstatistic\tobserved\tp_value\treplicates\tp_holm\n"
              "posterior_predictive\tisland\tbialsites_avg\t12\t0.01\t20\t0.02\n"
              "posterior_predictive\tisland\tFST_avg\t0.2\t0.03\t20\t0.06\n"
              "prior\tiso\tdistance\t3.1\t0.6\t20\t\nprior\tisland\tdistance\t1.2\t0.01\t20\t\n")
        page, _ = report.report(self.tmp)
        self.assertIn("Fit: island hardly produces data like the observed (prior check p = 0.01);"
                      " 1 of 2 statistics with a posterior predictive Holm-adjusted p below 0.05.",
                      summary_of(page))
        self.assertIn("adjusted for their number by Holm. Below 0.05: bialsites_avg", page)

    def test_the_loci_kept_of_the_alignments_from_their_totals_or_their_rows(self):
        # The rows' count leaves out a total row; the totals' table, where there is one, wins.
        cases = [(None, "2 of 3"), ("loci\tloci_kept\tlength\n5\t4\t700\n", "4 of 5")]
        for totals, kept in cases:
            with self.subTest(totals=totals):
                run = f"{self.tmp}/{kept}"
                make_run(run, True)
                write(f"{run}/observed/data/filtering.tsv",
                      "locus\tcolumns\tlength\tlocus_left_out\textra\n<b>L1\t400\t400\t\t1\n"
                      "L2\t90\t0\tno sequence of species B\t1\nL3\t300\t300\t\t1\n"
                      "total\t790\t700\t1\t3\n")
                if totals:
                    write(f"{run}/observed/data/filtering_summary.tsv", totals)
                page, _ = report.report(run)
                self.assertIn(f"Data: {kept} loci of the alignments kept; 700 sites", summary_of(page))
                self.assertIn("<summary>Filtering of the observed alignments</summary>", page)
                self.assertIn("<td>&lt;b&gt;L1</td>", page, "a locus name from a file is escaped")


def cells(html_text):
    """The cells of each row of the tables of a piece of the page."""
    return [re.findall(r"<t[dh]>(.*?)</t[dh]>", row) for row in re.findall(r"<tr>(.*?)</tr>", html_text)]


class Priors(unittest.TestCase):
    def test_every_drawn_parameter_and_switch_is_listed_in_words(self):
        models = {"allo": {"theta": ["uniform", 0.005, 0.02], "rho": ["fixed", 0.01],
                           "N1": ["loguniform", 0.5, 2], "N2": ["loguniform", 0.5, 2],
                           "Na": ["fixed", 1], "Tsplit": ["uniform", 0.5, 2],
                           "M12": ["uniform", 1, 2], "M21": ["uniform", 1, 2]}}
        models["island_hetero"] = dict(models["allo"], model="island", migration="hetero", size="equal")
        # A switch is named where the config writes it, its default too.
        models["island_asym"] = dict(models["allo"], model="island", direction="asym")
        study = study_object.from_config(tiny_config(models=models))
        rows = [r for m in study.model_names for r in report_sections.prior_rows(study, m)]
        by = {(r[0], r[2]): (r[1], r[3]) for r in rows}
        self.assertEqual(by["allo", "Tsc"], ("allo", "uniform 0 to Tsplit, the period times sorted"))
        self.assertEqual(by["allo", "N1"], ("allo", "loguniform 0.5 to 2"))
        self.assertEqual(by["island_hetero", "rho"], ("island, migration hetero, size equal", "fixed 0.01"))
        self.assertEqual(by["island_hetero", "n_barrier"][1], "barrier loci of the replicate")
        self.assertNotIn(("island_hetero", "model"), by, "a switch is no parameter")
        self.assertEqual(by["island_asym", "theta"][0], "island, direction asym")
        self.assertEqual(len(rows), 9 + 9 + 8)
        page = "".join(report_sections.study_section(study, self.id()))
        self.assertNotIn("i s l a n d", page)
        self.assertIn("<details><summary>Priors (26 rows)</summary>", page)


    def test_the_prior_of_a_period_time_is_drawn_below_tsplit(self):
        # Tsc uniform between 0 and Tsplit, Tsplit uniform on 0.5 to 2: mean 1.25 / 2.
        allo = dict(tiny_config()["models"]["island"])
        study = study_object.from_config(tiny_config(models={"allo": allo}))
        draws = report_sections.period_draws(study, "allo")
        self.assertEqual(list(draws), ["Tsc"])
        self.assertTrue(0 <= draws["Tsc"].min() and draws["Tsc"].max() <= 2)
        self.assertAlmostEqual(draws["Tsc"].mean(), 0.625, delta=0.01)


class Units(unittest.TestCase):
    def test_units_without_a_positive_rate_are_refused_by_their_key(self):
        cases = [({"mu": 0, "generation_time": 2}, "units.mu: 0 is less than or equal to the minimum of 0"),
                 ({"mu": 1e-8}, "units: 'generation_time' is a required property")]
        for units, message in cases:
            with self.subTest(units=units):
                with self.assertRaises(errors.ConfigError) as raised:
                    tiny_config(units=units)
                self.assertEqual(str(raised.exception), message)

    def test_natural_units_from_theta_and_the_rates(self):
        # theta 0.01 per site and mu 1e-8: N0 = 250,000; Tsplit 1 (4N0 generations) is
        # 10^6 generations, 2 * 10^6 years at 2 years a generation; M12 = 4 is m = 4e-6.
        columns = {"theta": np.array([0.01, 0.02]), "N1": np.array([2.0, 0.5]),
                   "Tsplit": np.array([1.0, 0.5]), "M12": np.array([4.0, 4.0])}
        found = {(q, u): list(v) for q, u, v in report_units.natural_units(
            columns, {"mu": 1e-8, "generation_time": 2})}
        expected = {("N0", "individuals"): [2.5e5, 5e5], ("N1", "individuals"): [5e5, 2.5e5],
                    ("Tsplit", "generations"): [1e6, 1e6], ("Tsplit", "years"): [2e6, 2e6],
                    ("M12", "migrants' share per generation"): [4e-6, 2e-6]}
        self.assertEqual(found.keys(), expected.keys())
        for key, values in expected.items():
            np.testing.assert_allclose(found[key], values, rtol=1e-12, err_msg=str(key))

    def test_units_in_the_summary_and_units_tsv(self):
        tmp = tempfile.mkdtemp(prefix="workflow-report-")
        self.addCleanup(shutil.rmtree, tmp)
        cases = [(True, 1 + 3 + 2 + 2), (False, 0)]  # N0, N1 N2 Na, Tsplit twice, M12 M21
        for observed, count in cases:
            with self.subTest(observed=observed):
                run = f"{tmp}/{observed}"
                make_run(run, observed, config=tiny_config(units={"mu": 1e-8, "generation_time": 2}))
                status = report.main(["report.py", "--run", run, "--out-html",
                                      f"{run}/report.html", "--out-units", f"{run}/units.tsv"])
                self.assertEqual(status, 0)
                with open(f"{run}/units.tsv") as f:
                    lines = f.read().splitlines()
                self.assertEqual(lines[0], "model\tquantity\tunit\tmedian\tq025\tq975")
                self.assertEqual(len(lines) - 1, count)
                if observed:
                    row = dict(zip(lines[0].split("\t"), lines[1].split("\t")))
                    self.assertEqual((row["model"], row["quantity"]), ("island", "N0"))
                    # theta of the sample between 0.008 and 0.012: N0 between 2e5 and 3e5.
                    self.assertTrue(2e5 < float(row["median"]) < 3e5, row)
                    with open(f"{run}/report.html") as f:
                        summary = summary_of(f.read())
                    n0 = cells(summary)[1]
                    self.assertEqual((n0[0], n0[3]), ("N0", "theta / 4 mu"))
                    self.assertTrue(n0[-1].startswith(f"{report_html.sig(str(float(row['median'])))}"
                                                      " individuals ("), n0)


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
