# Sourced by the Wine scripts: Wine's commands (wine, wineboot, wine reg ...) start through the
# 64-bit loader (see bin/wine).
PATH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/bin:$PATH
export PATH
