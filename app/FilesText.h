#pragma once

#include <QString>

struct StationFolders;

// Where this run reads its settings and writes its log and data, for the
// end of --help and the About box:
//
//   Files of this run:
//     settings (QC.cfg, cmd.cfg, LogConfig.txt), the first found in:
//       /usr/bin, /home/qc/.config/ostrelix, /etc/ostrelix
//     log (with LogConfig.txt): /home/qc/.local/state/ostrelix/Log
//     results and other data: /home/qc/.local/share/ostrelix
//   Documentation: man ostrelix, /usr/share/doc/ostrelix (installed package)
//
// A folder that is not known (no home folder) reads "(none)".
QString FilesText(const StationFolders& folders);
