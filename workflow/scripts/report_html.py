"""The report's page in pieces of HTML: numbers to three significant digits, tables whose
first column names their rows, parts folded behind a line, figures embedded as PNG data; and
the run's tables as the report reads them, refused with their name where they are not in
their format."""

import base64
import html
import io
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import formats  # noqa: E402


STYLE = """body{font-family:sans-serif;max-width:1100px;margin:2em auto;color:#222}
table{border-collapse:collapse;margin:0.5em 0 1em}td,th{border:1px solid #bbb;padding:2px 8px;
text-align:right;font-size:0.9em}th{background:#eee}td:first-child,th:first-child{text-align:left}
img{max-width:100%;display:block;margin:0.5em 0}.note{color:#555}
.summary{border:2px solid #0077bb;padding:0.2em 1em;margin:1em 0}.side{display:flex;gap:2em}
details{margin:0.5em 0}summary{cursor:pointer;color:#0077bb}"""


def esc(value):
    return html.escape(str(value))


def sig(text):
    """A number of a table shown to three significant digits, from 10,000 on as a whole
    number with thousands separated; a whole number, a word and an empty cell as they are."""
    text = str(text)
    try:
        value = float(text)
    except ValueError:
        return text
    if text.lstrip("-").isdigit() or not np.isfinite(value):
        return text
    rounded = float(f"{value:.3g}")
    return f"{rounded:,.0f}" if 1e4 <= abs(rounded) < 1e15 else f"{value:.3g}"


def folded(title, parts):
    """Parts of the page behind a line that unfolds them."""
    return [f"<details><summary>{esc(title)}</summary>"] + list(parts) + ["</details>"]


def table_html(header, rows):
    """A table whose first column names its rows (a model, parameter, locus or statistic,
    shown as it is) and whose numbers are shown to three significant digits."""
    head = "".join(f"<th>{esc(h)}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td>{esc(c if k == 0 else sig(c))}</td>" for k, c in enumerate(r))
                   + "</tr>" for r in rows)
    return f"<table><tr>{head}</tr>{body}</table>"


def png_data(data, alt):
    return f'<img alt="{esc(alt)}" src="data:image/png;base64,{base64.b64encode(data).decode()}">'


def image_file(path, alt):
    with open(path, "rb") as f:
        return png_data(f.read(), alt)


def figure_html(figure, alt):
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=80)
    plt.close(figure)
    return png_data(buffer.getvalue(), alt)


def read_tsv(path):
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    return rows[0], rows[1:]


def read_summary(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("\t", 1) for line in f if "\t" in line)


# The report's words for a table without a column it shows or of a line of another width.
ROW_REFUSALS = {"missing": "{path}: no column {first}",
                "width": "{path}: line {line}: {cells} fields, not {width}"}


def read_rows(path, columns=()):
    """The rows of a TSV as dicts of its header, which must hold the columns named."""
    return formats.read_rows(path, columns, ROW_REFUSALS)


def models_with(run, study, table):
    """The models of the study, in its order, with a table inference/TABLE_MODEL.tsv."""
    return [m for m in study.model_names if os.path.exists(f"{run}/inference/{table}_{m}.tsv")]

