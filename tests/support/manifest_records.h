// A backup folder's manifest read back by the tests of the scanner and of the worker.
#pragma once

#include <string>
#include <vector>

#include "quarantine/manifest.h"

// Every record of the backup folder's manifest, in order; none when there is no manifest. Fails
// the test on a line it cannot read.
std::vector<BackupRecord> ReadManifest(const std::u16string& backupFolder);
