"""Starts tessaloy-serve on a free loopback port for a peer check and stops it by PID."""
import os
import re
import signal
import subprocess
import tempfile


class Served:
    """Context manager: `with Served(binary) as s: s.url` ... stopped with SIGTERM on exit."""

    def __init__(self, binary, db=None):
        self.binary = binary
        self.db = db
        self.proc = None
        self.port = None

    def __enter__(self):
        args = [self.binary, "--port", "0"]
        if self.db:
            args += ["--db", self.db]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("unexpected first line from tessaloy-serve: %r" % line)
        self.port = int(m.group(1))
        return self

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def __exit__(self, *exc):
        os.kill(self.proc.pid, signal.SIGTERM)
        code = self.proc.wait(timeout=20)
        if code != 0:
            raise RuntimeError("tessaloy-serve ended with status %d" % code)
        return False


def isolated_aws_environment():
    """Dummy credentials and no user configuration, so that nothing leaves this machine."""
    home = tempfile.mkdtemp(prefix="peer-home-")
    env = dict(os.environ)
    for key in list(env):
        if key.startswith("AWS_"):
            del env[key]
    env.update({
        "HOME": home,
        "AWS_ACCESS_KEY_ID": "AKIDLOCALPEER",
        "AWS_SECRET_ACCESS_KEY": "local-peer-secret",
        "AWS_DEFAULT_REGION": "us-east-1",
        "AWS_CONFIG_FILE": os.path.join(home, "config"),
        "AWS_SHARED_CREDENTIALS_FILE": os.path.join(home, "credentials"),
        "AWS_EC2_METADATA_DISABLED": "true",
        "AWS_PAGER": "",
    })
    return env


def aws_cli(url, service, *args):
    """Runs the Debian AWS CLI against `url` and returns its JSON answer."""
    import json
    out = subprocess.run(["/usr/bin/aws", service, *args, "--endpoint-url", url, "--output", "json"],
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout) if out.stdout.strip() else {}
