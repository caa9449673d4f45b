#!/usr/bin/env python3
"""Writes decimal_cases.txt: random valid DynamoDB numbers and what Python's decimal module
says about them (order, exact sum, exact difference, canonical plain text).

Each line: a b cmp sum difference canonical(a) canonical(b), separated by single blanks.
Run from this folder: python3 gen_decimal_cases.py > decimal_cases.txt
"""
import random
from decimal import Decimal, Context, localcontext

random.seed(1215)


def random_number():
    s = "-" if random.random() < 0.5 else ""
    digits = random.randint(1, 38)
    body = "".join(random.choice("0123456789" if random.random() < 0.5 else "019") for _ in range(digits))
    point = random.randint(0, digits)
    if 0 < point < digits and random.random() < 0.7:
        body = body[:point] + "." + body[point:]
    if random.random() < 0.5:
        body += random.choice("eE") + random.choice(["", "+", "-"]) + str(random.randint(0, 120))
    return s + body


def valid(text):
    d = Decimal(text)
    if d == 0:
        return True
    t = d.as_tuple()
    digits = "".join(map(str, t.digits)).strip("0")
    if len(digits) > 38:
        return False
    lead = d.adjusted() + 1  # exponent in 0.d1d2... form
    return -129 <= lead <= 126


def plain(d):
    if d == 0:
        return "0"
    return format(d.normalize(), "f")


with localcontext(Context(prec=2000, Emax=999999, Emin=-999999)):
    n = 0
    while n < 3000:
        a, b = random_number(), random_number()
        if random.random() < 0.1:
            b = a  # equal texts
        if not (valid(a) and valid(b)):
            continue
        da, db = Decimal(a), Decimal(b)
        cmp = (da > db) - (da < db)
        print(a, b, cmp, plain(da + db), plain(da - db), plain(da), plain(db))
        n += 1
