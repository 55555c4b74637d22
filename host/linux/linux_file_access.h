// What a copy keeps of who may use a file, beside its owner, group and mode:
// the access ACL and the extended attributes, through the C library's
// *xattr calls.
#pragma once

#include <string>

namespace darvelo {

/// Gives the file open as `to` the access ACL of the file open as `from`
/// (or none, when `from` has none: an ACL `to` took from its directory
/// goes), and `from`'s other extended attributes where the host lets this
/// process set them, as `cp -a` does: those in the user, security and trusted
/// name spaces but security.evm (the kernel's own); file capabilities only
/// when `ownerAndGroupKept`, since like the set-user-ID bit they must not
/// change hands. An ACL that cannot be kept (a file system without them)
/// makes the copy refused, since it would be open to more users than its
/// source: false and the reason then. Other attributes that the host refuses
/// are left out. Call after the owner is given and before the mode is: the
/// mode then sets the ACL's mask as the source's mode says.
bool copyAccess(int from, int to, bool ownerAndGroupKept, std::string* reason);

}  // namespace darvelo
