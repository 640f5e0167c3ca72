"""Throwaway certificate authorities and server certificates, made with the
`openssl` command in a directory of the caller's choosing.

The trusted CA ("test") is what the client under test is told to trust through
QLN_CA_FILE; the rogue CA is never trusted, so a server certificate it signed
must be refused.
"""

import os
import subprocess

DAYS = "2"


def _run(args, cwd):
    result = subprocess.run(["openssl"] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.decode("utf-8", "replace")))


def _key_args(key_type):
    if key_type == "rsa":
        # 3072 bits: strong enough for TLS security level 3.
        return ["-newkey", "rsa:3072"]
    return ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]


def make_ca(directory, name):
    """Creates <name>-ca.pem and <name>-ca.key unless they exist; returns the PEM path."""
    pem = os.path.join(directory, name + "-ca.pem")
    key = os.path.join(directory, name + "-ca.key")
    if os.path.exists(pem):
        return pem
    _run(["req", "-x509"] + _key_args("ec") + [
        "-nodes", "-keyout", key, "-out", pem, "-days", DAYS, "-sha256",
        "-subj", "/O=Quillon tests/CN=Quillon %s CA" % name,
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign",
    ], directory)
    return pem


def make_server_cert(directory, ca_name, cert_name, names, key_type="ec"):
    """Creates <cert_name>.pem and <cert_name>.key signed by the CA <ca_name> for
    the given host names and IP addresses; returns (cert path, key path)."""
    ca_pem = make_ca(directory, ca_name)
    ca_key = os.path.join(directory, ca_name + "-ca.key")
    pem = os.path.join(directory, cert_name + ".pem")
    key = os.path.join(directory, cert_name + ".key")
    if os.path.exists(pem):
        return pem, key
    csr = os.path.join(directory, cert_name + ".csr")
    ext = os.path.join(directory, cert_name + ".ext")
    alt = ",".join(("IP:" if _is_address(n) else "DNS:") + n for n in names)
    with open(ext, "w") as out:
        out.write("subjectAltName=%s\n" % alt)
        out.write("basicConstraints=critical,CA:FALSE\n")
        out.write("keyUsage=critical,digitalSignature,keyEncipherment\n")
        out.write("extendedKeyUsage=serverAuth\n")
        out.write("subjectKeyIdentifier=hash\n")
        out.write("authorityKeyIdentifier=keyid\n")
    _run(["req"] + _key_args(key_type) + [
        "-nodes", "-keyout", key, "-out", csr, "-subj", "/O=Quillon tests/CN=%s" % names[0],
    ], directory)
    _run(["x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-set_serial",
          str(int.from_bytes(os.urandom(8), "big")), "-days", DAYS, "-sha256", "-extfile", ext, "-out", pem],
         directory)
    return pem, key


def _is_address(name):
    return all(part.isdigit() for part in name.split(".")) and name.count(".") == 3
