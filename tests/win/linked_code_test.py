"""What Renovix.dll links, read from its symbols with nm: built without a release key it
carries none of the signing code (the manifest checks, Ed25519, and libsodium's start-up
with the ciphers its implementation pickers bring), only the SHA-256 that a download
check uses; built with a key, all of it."""

import os
import sys
import unittest

sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parents[1] / "support"))
import renovix_harness as h  # noqa: E402

# One row per piece of code: a part of its symbols' names (any case), and whether a
# library without a key links it.
LINKED_CODE = [
    ("libsodium's start-up", "sodium_init", False),
    ("its argon2 picker", "argon2", False),
    ("its blake2b picker", "blake2b", False),
    ("its chacha20 picker", "chacha", False),
    ("its salsa20 picker", "salsa", False),
    ("its poly1305 picker", "poly1305", False),
    ("its curve25519 picker", "curve25519", False),
    ("Ed25519", "ed25519", False),
    ("signature checks", "crypto_sign", False),
    ("the manifest parser", "ParseManifest", False),
    ("the signed pass's steps", "CheckedVerifyManifest", False),
    ("a download's SHA-256", "crypto_hash_sha256_update", True),
    ("the exports", "StartUpdate", True),
]


def symbol_names(path):
    """The names nm lists for `path`, in lower case."""
    out = h.run([h.env_path("NM"), path]).stdout
    return [line.split()[-1].lower() for line in out.splitlines() if line.strip()]


class LinkedCode(unittest.TestCase):
    def check(self, library, keyed):
        names = symbol_names(library)
        for what, part, unkeyed in LINKED_CODE:
            with self.subTest(what):
                found = [n for n in names if part.lower() in n]
                if keyed or unkeyed:
                    self.assertTrue(found, f"{library} lacks {what}")
                else:
                    self.assertEqual([], found[:5], f"{library} links {what}")

    def test_library_links_signing_code_only_with_a_key(self):
        self.check(h.env_path("LIBRARY_SYMBOLS"), keyed=os.environ.get("LIBRARY_KEY", "") != "")

    def test_signed_test_library_links_all_of_it(self):
        self.check(h.env_path("SIGNED_LIBRARY"), keyed=True)


if __name__ == "__main__":
    unittest.main()
