"""The built grellon against real DynamoDB-compatible servers, read back with the AWS CLI.

tessaloy-serve and dynalite (tests/dynalite) on free loopback ports: a run recreates
"test-table" with its keys and on-demand billing and leaves exactly the three sample items,
also after an extra item and a rerun; dynalite with a create delay makes grellon wait through
"Creating"; with a delete delay the rerun's CreateTable meets the table still there and fails;
a closed port fails at CreateTable with a dispatch failure.

usage: grellon_check.py path/to/grellon path/to/tessaloy-serve
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, aws_cli, isolated_aws_environment  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

HEAD = [
    "Setting up DynamoDB Local test table...",
    "Deleting table 'test-table' if it exists...",
    "Creating table 'test-table'...",
]
SUCCESS = HEAD + [
    "Waiting for table to be active...",
    "Table is active!",
    "Populating table with sample data...",
    "  Adding item: user-1",
    "  Adding item: user-2",
    "  Adding item: user-3",
    "",
    "\u2705 Setup complete!",
    "   Table: test-table",
    "   Items: 3 sample items added",
    "",
    "You can now use your application to view and interact with this table.",
]
STATUS = re.compile(r"  Table status: [A-Za-z]+, waiting\.\.\.")


def item(id_, ts, name, roles):
    return {
        "id": {"S": id_}, "timestamp": {"N": str(ts)}, "name": {"S": name},
        "email": {"S": name.lower() + "@example.com"},
        "roles": {"L": [{"S": r} for r in roles]},
        "metadata": {"M": {"created_by": {"S": "setup-script"}, "version": {"N": "1"}}},
    }


ITEMS = [
    item("user-1", 1704067200, "Alice", ["admin", "user"]),
    item("user-2", 1704153600, "Bob", ["user"]),
    item("user-3", 1704240000, "Charlie", ["user", "moderator"]),
]


def grellon(binary, url):
    env = dict(os.environ)
    env.pop("LOCAL_DYNAMO", None)
    env["DYNAMODB_LOCAL_ENDPOINT"] = url
    p = subprocess.run([binary], env=env, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def expect(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def expect_success(binary, url, label):
    code, out, err = grellon(binary, url)
    expect(code == 0 and err == "", "%s: exit %d, stderr %r" % (label, code, err))
    expect(out.endswith("\n"), "%s: stdout does not end with a line feed" % label)
    lines = out[:-1].split("\n")
    statuses = [l for l in lines if STATUS.fullmatch(l)]
    rest = [l for l in lines if not STATUS.fullmatch(l)]
    expect(rest == SUCCESS, "%s: stdout %r" % (label, out))
    waiting = lines.index("Waiting for table to be active...")
    expect(lines[waiting + 1:waiting + 1 + len(statuses)] == statuses,
           "%s: status lines out of place: %r" % (label, out))
    return statuses


def check_table(url, label):
    def ddb(*args):
        return aws_cli(url, "dynamodb", *args)
    items = ddb("scan", "--table-name", "test-table")["Items"]
    got = sorted(items, key=lambda i: i["id"]["S"])
    expect(got == ITEMS, "%s: scan gave %s" % (label, json.dumps(got)))
    table = ddb("describe-table", "--table-name", "test-table")["Table"]
    expect(table["KeySchema"] == [{"AttributeName": "id", "KeyType": "HASH"},
                                  {"AttributeName": "timestamp", "KeyType": "RANGE"}],
           "%s: key schema %r" % (label, table["KeySchema"]))
    defs = sorted((d["AttributeName"], d["AttributeType"]) for d in table["AttributeDefinitions"])
    expect(defs == [("id", "S"), ("timestamp", "N")], "%s: definitions %r" % (label, defs))
    mode = table.get("BillingModeSummary", {}).get("BillingMode")
    expect(mode == "PAY_PER_REQUEST", "%s: billing mode %r" % (label, mode))


class Dynalite:
    """dynalite through tests/dynalite/serve.mjs, with optional create and delete delays."""

    def __init__(self, create_ms=0, delete_ms=0):
        self.args = [shutil.which("node"), os.path.join(ROOT, "tests", "dynalite", "serve.mjs"), "0",
                     str(create_ms), str(delete_ms)]

    def __enter__(self):
        self.proc = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("unexpected first line from dynalite: %r" % line)
        self.url = "http://127.0.0.1:%s" % m.group(1)
        return self

    def __exit__(self, *exc):
        os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=20)
        return False


def closed_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    binary = sys.argv[1]
    # grellon itself reads no AWS_* variable; these keep the CLI that reads back local.
    os.environ.update(isolated_aws_environment())

    with Served(sys.argv[2]) as s:
        expect_success(binary, s.url, "tessaloy-serve, first run")
        check_table(s.url, "tessaloy-serve, first run")
        aws_cli(s.url, "dynamodb", "put-item", "--table-name", "test-table", "--item",
                json.dumps({"id": {"S": "extra"}, "timestamp": {"N": "1"}}))
        expect_success(binary, s.url, "tessaloy-serve, rerun")
        check_table(s.url, "tessaloy-serve, rerun")

    with Dynalite(create_ms=1200) as d:
        statuses = expect_success(binary, d.url, "dynalite, create delay")
        expect(len(statuses) >= 1 and all(l == "  Table status: Creating, waiting..." for l in statuses),
               "dynalite, create delay: status lines %r" % statuses)
        check_table(d.url, "dynalite, create delay")

    with Dynalite(delete_ms=1500) as d:
        expect_success(binary, d.url, "dynalite, delete delay, first run")
        code, out, err = grellon(binary, d.url)
        expect(code == 1, "dynalite, delete delay, rerun: exit %d" % code)
        expect(out == "\n".join(HEAD) + "\n", "dynalite, delete delay, rerun: stdout %r" % out)
        expect(re.fullmatch(r"Error: service error: ResourceInUseException(: [^\n]*)?\n", err),
               "dynalite, delete delay, rerun: stderr %r" % err)

    code, out, err = grellon(binary, "http://127.0.0.1:%d" % closed_port())
    expect(code == 1, "closed port: exit %d" % code)
    expect(out == "\n".join(HEAD) + "\n", "closed port: stdout %r" % out)
    expect(re.fullmatch(r"Error: dispatch failure: [^\n]*\n", err), "closed port: stderr %r" % err)
    print("grellon peer check: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
