// The compiled form of a profile: a loaded catalog written as a compact binary file beside
// the profile, so that a load need not parse its TOML again. The file records the exact bytes
// (length and digest) of the profile and of every rule file it was made from; a load uses it
// only while every one of them is unchanged, and otherwise reads the TOML as if it were absent.
//
// Layout, every integer little-endian, every string a u32 byte length and its bytes:
//   "ZWCF", u32 version, u32 source count, per source {string rule path as the profile spells
//   it ("" for the profile itself), u64 length, u64 digest}, the snapshot's fields
//   (compiled_form.cpp), u64 digest of every byte before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "catalog/snapshot.hpp"

namespace veskor::ziwei {

// Changes whenever the layout does: a file of another version is never read.
inline constexpr std::uint32_t kCompiledFormVersion = 1;

// Where the compiled form of a profile lives: "<profile path>.compiled".
std::string compiled_form_path(std::string_view profile_path);

// The compiled form of `catalog`, which the TOML loader loaded from `profile_path` (profile
// files are read again for their digests). Throws RuleLoadError when a source file cannot be
// read, std::length_error when a count exceeds the layout's 32 bits, or std::bad_alloc.
std::string encode_compiled_form(const ZiweiCatalogSnapshot& catalog,
                                 const std::string& profile_path);

// The catalog held in `bytes` when they are a whole, undamaged compiled form of this version
// whose sources (the profile first), resolved against `profile_path`, still have the recorded
// bytes, and when it is a catalog the TOML loader could have made (its defaults compile);
// nullptr otherwise. The profile path and generation are left empty for the caller. Throws only
// std::bad_alloc.
std::unique_ptr<ZiweiCatalogSnapshot> decode_compiled_form(std::string_view bytes,
                                                           const std::string& profile_path);

// decode_compiled_form of the file at compiled_form_path(profile_path); nullptr when it is
// missing or cannot be read. Throws only std::bad_alloc.
std::unique_ptr<ZiweiCatalogSnapshot> read_compiled_form(const std::string& profile_path);

// 64-bit FNV-1a: every change of one byte changes it.
std::uint64_t compiled_form_digest(std::string_view bytes) noexcept;

}  // namespace veskor::ziwei
