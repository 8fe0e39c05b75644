"""What Renovix.dll links, read from its symbols with nm: built without a release key it
carries none of the signing code (the manifest checks, Ed25519, and libsodium's start-up
with the ciphers its implementation pickers bring), only the SHA-256 that a download
check uses; built with a key, all of it. Neither links code that is only size."""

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


# Code that no build of the library links, each piece only size: a part of its symbols'
# names (any case). std::wstring and formatted printing come with libstdc++'s and the C
# library's whole compiled copies (the library's text types and hand-written numbers do
# without), std::system_error with the standard locks (base/Threads.h has its own), and
# the exceptions that carry a message string with libstdc++'s throw helpers (the library
# has its own, StandardThrows.cpp: a catch of one of those types would never match); the
# list's counter mode only encrypts, and nothing asks for a random source.
NEVER_LINKED = [
    ("libstdc++'s compiled std::wstring", "basic_stringiwst11char_traitsiwesaiwee"),
    ("formatted printing", "mingw_pformat"),
    ("std::system_error", "system_error"),
    ("std::logic_error and its kind", "st11logic_error"),
    ("std::runtime_error and its kind", "st13runtime_error"),
    ("the reference-counted std::string", "_znss"),
    ("SAFER+ decryption", "saferp_ecb_decrypt"),
    ("libtomcrypt's random sources", "yarrow"),
    ("AES", "rijndael"),
]


def symbol_names(path):
    """The names nm lists as defined in `path`, in lower case (an undefined name is only
    a reference left in a section the link dropped)."""
    out = h.run([h.env_path("NM"), path]).stdout
    return [line.split()[-1].lower() for line in out.splitlines()
            if line.strip() and line.split()[-2:-1] != ["U"]]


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
        for what, part in NEVER_LINKED:
            with self.subTest(what):
                found = [n for n in names if part.lower() in n]
                self.assertEqual([], found[:5], f"{library} links {what}")

    def test_library_links_signing_code_only_with_a_key(self):
        self.check(h.env_path("LIBRARY_SYMBOLS"), keyed=os.environ.get("LIBRARY_KEY", "") != "")

    def test_signed_test_library_links_all_of_it(self):
        self.check(h.env_path("SIGNED_LIBRARY"), keyed=True)


if __name__ == "__main__":
    unittest.main()
