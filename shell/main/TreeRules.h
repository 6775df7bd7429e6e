// The decisions of the main tree, kept apart from the widgets: the column texts of a machine, host,
// cluster and clustered-resource row, the node pictures by state, and which nodes a rebuild removes. Pure
// functions of copied values; any thread.
#pragma once

#include "model/ModelTypes.h"

#include <QString>

#include <array>

namespace shell {

// The columns of MainTree, in their order.
enum TreeColumn {
    TreeCOL = 0,
    NameCOL,
    StateCOL,
    CPUCol,
    MemoryCol,
    MemoryUsageCOL,
    UpTimeCOL,
    OperatingsystemCOL,
    statusCOL,
    InfoCOL,
    DynMemCOL,
    TreeColumnCount
};

using TRowTexts = std::array<QString, TreeColumnCount>;

// The numbers of ImageList1 that the tree uses.
enum TreeImage {
    imgNone = -1,
    imgPaused = 0,
    imgRunning = 1,
    imgSaved = 3,
    imgFailed = 4,
    imgGear = 6,
    imgStopwatch = 7,
    imgPlugConnected = 12,
    imgServer = 13,
    imgPlugGrey = 16,
    imgInfo = 17,
    imgWarning = 18,
    imgLightning = 20,
    imgBubble = 21,
    imgManagement = 27,
    imgRefresh = 32,
    imgEmpty = 39,
    imgClusteredGear = 40,
    imgCluster = 41,
    imgUp = 42,
    imgDown = 43,
    imgQuestion = 44,
};

inline constexpr char NoMachinesText[] = "No machines were found on this server...";
inline constexpr char RefreshingText[] = "Refreshing...";

// A whole number in the program's locale form ("0"), rounding halves away from zero.
QString FormatWhole(double Value);

// What a machine row shows, copied from the machine item.
struct TMachineRowData {
    QString ElementName;
    QString StateText;  // EnabledStateAsString
    int EnabledState = 0;
    double CPULoad = 0;
    double MemoryVirtualQuantity = 0;
    double Memory = 0;
    QString UpTime;  // UpTimeAsString
    QString DynamicMemoryEnabled;
    QString GuestOperatingSystem;
    QString StatusDescriptions;
    QString StatusDescriptionsHB;
    QString LatestJob;
};
TRowTexts MachineRow(const TMachineRowData& D);

struct THostRowData {
    QString Description, ServerNameOrIP, OperatingSystem, ConnectError, UpTime;
    TServerStatusType Status = ssNotConnected;
    int ServerCPUUsage = 0;
    double ServerMemory = 0;
};
// Old: the row's texts so far; a host that is not connected keeps its memory text, and the
// columns a host row does not write stay as they were.
TRowTexts HostRow(const THostRowData& D, const TRowTexts& Old);

struct TClusterRowData {
    QString Description, ClusterNameOrIP;
    TServerStatusType Status = ssNotConnected;
};
TRowTexts ClusterRow(const TClusterRowData& D);

// What a clustered machine resource's row shows, copied from the resource and its machine.
struct TResourceRowData {
    QString OwnerGroup, OwnerNode;
    QString StateText;  // ClusterResourceStateToString
    int State = 0;
    bool Linked = false;  // it has a machine, whose row data Machine holds
    TMachineRowData Machine;
};
// "group [node]"; linked, the machine's columns and the state "resource state | machine state".
// Old: the row's texts so far; an unlinked row keeps the columns no row of its kind writes.
TRowTexts ResourceRow(const TResourceRowData& D, const TRowTexts& Old);

// The machine's picture: the stopwatch while its status text says "In service", else by state.
// Both generations' codes of a state give the same picture, as its state text does.
int MachineImageIndex(int EnabledState, const QString& StatusText);
// The small green gear for a machine of a clustered host that its cluster lists, else none.
int MachineStateImageIndex(bool HostInCluster, bool MachineInCluster);
int HostStateImageIndex(TServerStatusType Status);
// CurrentStateImage: the node's state picture so far (a cluster shown "connecting" stays so
// while it reads "Not Connected").
int ClusterStateImageIndex(TServerStatusType Status, int CurrentStateImage);

// A resource's picture: the stopwatch while its status text says "In service", else by its state.
int ResourceImageIndex(int State, const QString& StatusText);
// The small green gear for a resource linked to a machine, else none.
int ResourceStateImageIndex(bool Linked);

// Whether the clean-up after a rebuild removes a node: one the rebuild did not visit, except a
// "No machines" row that is its host's only row (a host that went offline keeps it). A row this
// rebuild placed always stays, also while its stale siblings are still there.
bool CleanUpRemoves(bool Visited, int ImageIndex, int ParentChildCount);

}  // namespace shell
