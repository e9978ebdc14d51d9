#!/usr/bin/python3
"""Checks vemra-report's JSON against the schema its page documents, and its CSV against the JSON.

    check_report_data.py DOC.md REPORT.json [REPORT.csv]

The schema is the one fenced ```json block after the heading "## Its schema" in DOC.md, so the
document and the check cannot part. Prints "valid: N runs, M bays" and exits 0, or says what is
wrong and exits 1.
"""
import csv
import json
import re
import sys

import jsonschema


def schema_of(doc):
    text = open(doc, encoding="utf-8").read()
    part = text.split("## Its schema", 1)[1]
    block = re.search(r"```json\n(.*?)\n```", part, re.S)
    return json.loads(block.group(1))


def main():
    doc, report = sys.argv[1], sys.argv[2]
    schema = schema_of(doc)
    jsonschema.Draft202012Validator.check_schema(schema)
    data = json.load(open(report, encoding="utf-8"))
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(data), key=str)
    if errors:
        for error in errors[:5]:
            print("invalid at /%s: %s" % ("/".join(map(str, error.path)), error.message))
        return 1
    runs = data["runs"]
    if len(sys.argv) > 3:
        with open(sys.argv[3], newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        if [row["id"] for row in rows] != [run["id"] for run in runs]:
            print("the CSV's rows are not the JSON's runs")
            return 1
        for row, run in zip(rows, runs):
            if row["result"] != ("PASS" if run["verdict"]["passed"] else "FAIL") or \
                    int(row["code"]) != run["verdict"]["code"] or \
                    row["bay"] != run["bay"]["name"]:
                print("row %s says otherwise than the JSON" % row["id"])
                return 1
    print("valid: %d runs, %d bays" % (len(runs), len(data["bays"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
