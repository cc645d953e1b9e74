// A file's extended attributes (POSIX), its access control list among them
// (system.posix_acl_access), given to the file that replaces it.
#pragma once

namespace velmorantix::cli {

// Makes the extended attributes of the open file `to` those of `from`: each
// of from's is set where to's differs, and each that only to has (an access
// list from its folder's default, say) is removed. Those the system keeps
// by itself (security.ima, security.evm) are left to it. Returns 0, or the
// errno value of the first that could not be set or removed (one the user
// may not set, such as security.capability without the privilege); to is
// then partly changed. Names the user cannot see (trusted.* without the
// privilege) are not known to exist and so not copied.
int CopyExtendedAttributes(int from, int to);

} // namespace velmorantix::cli
