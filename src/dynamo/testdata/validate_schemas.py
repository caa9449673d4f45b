"""Checks our published JSON Schemas with python3-jsonschema (Debian).

Usage: validate_schemas.py CASES.json, where CASES.json holds
  {"schemas": {NAME: SCHEMA}, "valid": [[NAME, INSTANCE]], "invalid": [[NAME, INSTANCE]]}.
Every schema must pass Draft202012Validator.check_schema; every valid instance must validate
against its schema and every invalid one must not. Prints one line per fault; exit 1 on any.
"""
import json
import sys

from jsonschema import Draft202012Validator, ValidationError
from jsonschema.exceptions import SchemaError


def main(path):
    with open(path, encoding="utf-8") as f:
        cases = json.load(f)
    faults = []
    validators = {}
    for name, schema in cases["schemas"].items():
        try:
            Draft202012Validator.check_schema(schema)
        except SchemaError as e:
            faults.append(f"schema {name}: {e.message}")
            continue
        validators[name] = Draft202012Validator(schema)
    for name, instance in cases["valid"]:
        if name not in validators:
            continue
        errors = [e.message for e in validators[name].iter_errors(instance)]
        if errors:
            faults.append(f"{name} refused {json.dumps(instance)}: {errors[0]}")
    for name, instance in cases["invalid"]:
        if name in validators and validators[name].is_valid(instance):
            faults.append(f"{name} accepted {json.dumps(instance)}")
    for line in faults:
        print(line)
    print(f"checked {len(cases['schemas'])} schemas, {len(cases['valid'])} valid and "
          f"{len(cases['invalid'])} invalid instances")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
