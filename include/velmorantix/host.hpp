// A header-only C++ wrapper for hosts of the module.
//
//   const velmorantix::host::Module module; // the installed module
//   const velmorantix::host::Cipher cipher = module.cipher();
//   std::vector<std::uint8_t> sealed = cipher.encrypt("attack at dawn", key);
//   std::string text = cipher.base64Encode(sealed);
//   std::vector<std::uint8_t> plain = cipher.decrypt(cipher.base64DecodeBytes(text), key);
//
// Module loads the installed module (module_locator.hpp) or a file (dlopen,
// or LoadLibraryExW on Windows; see module_library.hpp) and takes the
// module's plugin and cipher service;
// Cipher does the size query and buffer sizing and turns result codes into
// exceptions that say what was wrong; Encryptor and Decryptor take data of
// any length in pieces. Errors are thrown as velmorantix::host::Error. Link
// with -ldl on C libraries that need it.
//
// Data and keys may be any contiguous bytes: std::vector, std::array,
// std::span (const or not), std::string, std::string_view, of std::uint8_t,
// unsigned char, char or std::byte, arrays of those byte types, and string
// literals (their text, without the terminating zero).
//
// Requirement: the host must use the same C++ standard library and string
// ABI as the module, since two of the service's operations pass std::string;
// string_abi.hpp checks this when the host compiles.
#pragma once

#include "velmorantix/requires_cxx20.hpp"

// Its parts, by job: the byte adapters (bytes.hpp), the sizes (sizes.hpp),
// single calls (cipher.hpp), records (record_calls.hpp, over the layout of
// records.hpp), streams (streams.hpp) and the module (module.hpp).
#include "velmorantix/bytes.hpp"
#include "velmorantix/cipher.hpp"
#include "velmorantix/error.hpp"
#include "velmorantix/module.hpp"
#include "velmorantix/record_calls.hpp"
#include "velmorantix/records.hpp"
#include "velmorantix/sizes.hpp"
#include "velmorantix/streams.hpp"

// And what they build on, which a host may name too.
#include "velmorantix/base64_check.hpp"
#include "velmorantix/constants.h"
#include "velmorantix/module_library.hpp"
#include "velmorantix/module_locator.hpp"
#include "velmorantix/string_abi.hpp"
#include "velmorantix/velmorantix.hpp"
#include "velmorantix/wipe.hpp"
