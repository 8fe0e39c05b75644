// The publisher's side of signed releases in renovix-list: keygen, pack --sign-key,
// verify, and the manifest check of show and diff with --pub.
//
// The secret key file (release.key, mode 0600) is two LF-ended lines: the header
// "renovix-release-secret-key 1" and the 32-byte Ed25519 seed as 64 lower-case hex
// digits; the key pair is derived from the seed. The public key file (release.pub) is
// the public key as 64 lower-case hex digits and a LF; --pub also takes a file that holds
// two keys separated by a comma, as the library's key setting does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ToolStatus.h"
#include "list/Manifest.h"

inline constexpr std::string_view kSecretKeyFileName = "release.key";
inline constexpr std::string_view kPublicKeyFileName = "release.pub";
inline constexpr std::string_view kSecretKeyHeader = "renovix-release-secret-key 1";
inline constexpr uint64_t kMaxValidDays = 36500;
// A release number further ahead of the clock than this needs --force: a library that
// accepts it refuses every release numbered by the clock until then.
inline constexpr uint64_t kMaxReleaseAheadSeconds = 366ull * 86400;

// The signing options as given on the command line.
struct SigningArgs {
    std::optional<std::string> signKey;
    std::optional<std::string> release;
    std::optional<std::string> validDays;
    std::optional<std::string> pub;
};

// A usage error when an option is given to a command that does not take it.
ToolStatus CheckSigningArgs(const std::string& command, const SigningArgs& args);

// The manifest beside a list: the list's path with ".sig" added.
std::string ManifestPathOf(const std::string& listPath);

// keygen -o DIR: DIR/release.key and DIR/release.pub, never over an existing file.
ToolStatus Keygen(const std::string& dir, std::ostream& out, std::ostream& err);

// The secret key file's pair; the message never holds key material.
ToolStatus LoadSecretKey(const std::string& path, ReleaseSecretKey& key, std::ostream& err);
// A key file as --pub takes it.
ToolStatus LoadPublicKeys(const std::string& path, ReleaseKeySet& keys);

// pack --sign-key: everything the signing needs, read before pack writes anything.
struct PackSigning {
    ReleaseSecretKey key;
    uint64_t release = 0;
    std::optional<uint64_t> expires;
};
ToolStatus PreparePackSigning(const SigningArgs& args, uint64_t now, PackSigning& signing,
                              std::ostream& err);
// Empty when `text` is a release number; otherwise what is wrong with it.
std::string ReleaseNumberProblem(std::string_view text);
// The release about to be signed against the clock and against the manifest it replaces
// (`replaced`, when that exists): a refusal that says why, or with `force` a note. A
// default number (not `given`) at or below the replaced one goes one above it.
ToolStatus CheckReleaseNumber(PackSigning& signing, bool given, uint64_t now,
                              const std::filesystem::path& replaced,
                              const std::string& shownReplaced, bool force, std::ostream& notes);
// The entry of a file that has been hashed through `sha`, or a refusal when the manifest
// cannot hold its size.
ToolStatus AddManifestFile(const std::string& name, Sha256Stream& sha,
                           std::vector<ManifestFile>& files);
// The signed manifest of the list bytes `list` (exactly as written) and `files`.
ToolStatus BuildSignedManifest(const PackSigning& signing, const std::vector<unsigned char>& list,
                               std::vector<ManifestFile> files,
                               std::vector<unsigned char>& manifest);

// The checks of a published release: the manifest beside `listPath` against the keys in
// `pubPath`, the list's bytes and entries, the expiry at `now`, and with `checkFiles` every
// file beside the list. Reports each check on `report`.
ToolStatus CheckRelease(const std::string& listPath, const std::string& pubPath,
                        std::string_view passPhrase, uint64_t now, bool checkFiles,
                        std::ostream& report);

// Seconds since 1970, now.
uint64_t UnixNow();
