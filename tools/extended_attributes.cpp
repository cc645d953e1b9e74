#include "tools/extended_attributes.hpp"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace velmorantix::cli {

namespace {

bool Unsupported(int error) {
    return error == ENOTSUP || error == ENOSYS;
}

// The file's attribute names; empty where its file system has none. False
// with errno on an error.
bool NamesOf(int fd, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            return Unsupported(errno);
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) { // else it grew meanwhile
            return Unsupported(errno);
        }
    }
    for (std::size_t at = 0; at < list.size();) {
        const std::string_view name(list.data() + at);
        if (!name.empty()) {
            names.emplace_back(name);
        }
        at += name.size() + 1;
    }
    return true;
}

enum class Value { Read, Missing, Failed };

Value ValueOf(int fd, const std::string& name, std::vector<char>& value) {
    for (;;) {
        const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return errno == ENODATA ? Value::Missing : Value::Failed;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return Value::Read;
        }
        if (errno != ERANGE) {
            return errno == ENODATA ? Value::Missing : Value::Failed;
        }
    }
}

// Hashes the kernel keeps of the file's content and attributes: the new
// file gets its own.
bool KeptBySystem(const std::string& name) {
    return name == "security.ima" || name == "security.evm";
}

} // namespace

int CopyExtendedAttributes(int from, int to) {
    std::vector<std::string> names;
    std::vector<std::string> present;
    if (!NamesOf(from, names) || !NamesOf(to, present)) {
        return errno;
    }
    std::vector<char> value;
    std::vector<char> current;
    for (const std::string& name : names) {
        if (KeptBySystem(name)) {
            continue;
        }
        const Value read = ValueOf(from, name, value);
        if (read == Value::Failed) {
            return errno;
        }
        if (read == Value::Missing) {
            continue; // removed meanwhile
        }
        // Set only where it differs, so that one the user may not set (a
        // security label, say) is no failure while it is already the same.
        const Value had = ValueOf(to, name, current);
        if (had == Value::Read && current == value) {
            continue;
        }
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
            return errno;
        }
    }
    for (const std::string& name : present) {
        if (!KeptBySystem(name) && std::find(names.begin(), names.end(), name) == names.end() &&
            fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            return errno;
        }
    }
    return 0;
}

} // namespace velmorantix::cli
