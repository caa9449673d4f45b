#!/usr/bin/env python3
"""Reads an exported file with Python's own readers and prints what they see as one JSON
line: csv -> rows of fields (csv module); json -> the document (json module); xlsx -> the
sheet names and, per row, [type, value] per cell or null for no cell (openpyxl)."""
import csv
import json
import sys


def main():
    fmt, path = sys.argv[1], sys.argv[2]
    if fmt == "csv":
        with open(path, newline="", encoding="utf-8") as f:
            out = list(csv.reader(f))
    elif fmt == "json":
        with open(path, encoding="utf-8") as f:
            out = json.load(f)
    else:
        import openpyxl

        book = openpyxl.load_workbook(path)
        sheet = book.worksheets[0]
        rows = []
        for row in sheet.iter_rows():
            rows.append([None if c.value is None else [type(c.value).__name__, c.value] for c in row])
        out = {"sheets": book.sheetnames, "rows": rows}
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main()
