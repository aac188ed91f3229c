// Rights of files and folders on Windows: a copy is made private to the
// service first and then given its source's owner, group and DACL, as a backup
// made with the backup and restore privileges does.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

namespace bv {

// Enables the backup and restore privileges in the process's token, the
// first time it is called; later calls give the first answer. True when both
// are enabled: opens with FILE_FLAG_BACKUP_SEMANTICS then read any file
// whatever its DACL, and any owner may be set. LocalSystem holds both; an
// ordinary user holds neither, and the rest still works as far as her rights
// go.
bool EnableBackupPrivileges();

// The account the process runs as (SYSTEM for the service), valid for the
// life of the process; nullptr when the token cannot be read.
PSID ProcessUserSid();

// Creation rights that make a new file or folder private to the service:
// full control for SYSTEM, Administrators and the process's own user, and
// nothing inherited from the folder it is made in. A folder passes the same
// on to what is made in it. Valid for the life of the process.
SECURITY_ATTRIBUTES* PrivateFileSecurity();
SECURITY_ATTRIBUTES* PrivateFolderSecurity();

// The owner, group and DACL of an open file or folder, and whether its DACL
// is protected from inheritance.
class FileSecurity {
 public:
  // Reads them through handle, which was opened with READ_CONTROL. nullopt
  // with the system's error kept when they cannot be read.
  static std::optional<FileSecurity> Read(HANDLE handle);

  // Gives handle (opened with WRITE_DAC | WRITE_OWNER) these rights, as they
  // are: the ACEs the source inherited stay as they are, whatever the folder
  // the copy lies in would pass on, so the copy grants exactly what its
  // source grants. Where the owner may not be set (no restore privilege),
  // the DACL alone is set, and the owner stays the service's user. False,
  // with the system's error, when not even the DACL could be set: handle
  // then keeps the rights it has (private ones, for what was made with the
  // rights above).
  bool ApplyTo(HANDLE handle) const;

  // Whether other has the same owner; the same group; the same DACL (its
  // ACEs in their order, inherited marks too) and protection from
  // inheritance, which ApplyTo gives exactly.
  bool SameOwner(const FileSecurity& other) const;
  bool SameGroup(const FileSecurity& other) const;
  bool SameDacl(const FileSecurity& other) const;

 private:
  std::vector<unsigned char> descriptor_;  // self-relative
  bool protected_ = false;
};

}  // namespace bv
