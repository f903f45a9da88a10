#pragma once
// The help contexts of the program's messages that have a topic of the
// manual to themselves (docs/manual/help-contexts.txt names each one's
// topic), kept in one place because several units show messages of one
// topic. The Help button of such a message, and F1 in it, open the topic.
namespace vt {

constexpr int kDiscImageNotLoadedHelp = 1701;   // an image of an emulated drive does not load
constexpr int kSettingsFileHelp = 1702;         // the settings file could not be read
constexpr int kStartUpFailedHelp = 1703;        // Vantorel cannot start
constexpr int kInternalErrorHelp = 1704;        // an internal error or a damaged installation
constexpr int kUnreadableFolderHelp = 1705;     // a folder cannot be read, or is not accessible
constexpr int kInvalidNamesHelp = 1706;         // a folder lists names no file can have
constexpr int kEarlierStateHelp = 1707;         // an earlier state of a packet-written disc is shown
constexpr int kDriveNotReadyHelp = 1708;        // the disc went away, or no drive is ready
constexpr int kInsertDiscHelp = 1709;           // a short image asks for its disc
constexpr int kWriteFailedHelp = 1710;          // a file or folder cannot be written at the destination
constexpr int kNoSpaceHelp = 1711;              // too little room at the destination
constexpr int kReplaceHelp = 1712;              // a file or folder of that name is there already
constexpr int kFileNotReadingHelp = 1713;       // a file of the disc cannot be read: Abort, Retry, Ignore
constexpr int kOpenPlayHelp = 1714;             // opening, dragging out or playing, and their working folders
constexpr int kAudioTrackFailedHelp = 1715;     // an audio track not extracted, or not synchronised
constexpr int kDecodingFailedHelp = 1716;       // a compressed file of a packet-written disc not decoded
constexpr int kImageMadeHelp = 1717;            // a short image was made, perhaps incomplete
constexpr int kImageNotLoadedHelp = 1718;       // a stored short image does not load
constexpr int kFolderSelectionHelp = 1719;      // the Folder and File Selection dialog's messages
constexpr int kInvalidParameterHelp = 1720;     // a file box refuses what was typed into it
constexpr int kVirtualDriveHelp = 1721;         // properties of a drive without a disc
constexpr int kRefreshNeededHelp = 1722;        // changed settings need Refresh
constexpr int kLostScanUnreadHelp = 1723;       // blocks of a UDF partition not read by Scan UDF Disc
constexpr int kLostObjectsHelp = 1724;          // messages of the lost-object windows and their lists
constexpr int kLibraryReplacedHelp = 1725;      // a library of the settings is gone, the one beside the program used
constexpr int kLibraryRefusedHelp = 1726;       // a library of the settings another user could change, not loaded
constexpr int kDamagedRecordsHelp = 1727;       // records of a folder left out as damaged
constexpr int kLostNamesHelp = 1728;            // the Joliet names of a disc could not be read

}  // namespace vt
