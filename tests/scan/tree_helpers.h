// Small file-system chores of the walk and repair tests, on every system.
#pragma once

#include <string>

bool SetReadOnly(const std::u16string& path);
bool RemoveTree(const std::u16string& path);
// Takes away (and gives back) the right to create and rename files in a folder; false where the
// test cannot do that here.
bool SetFolderUnwritable(const std::u16string& path);
void SetFolderWritable(const std::u16string& path);
// True when a new file can be made in the folder (the superuser can, whatever the rights).
bool CanCreateFileIn(const std::u16string& folder);
