// The tree's column texts and pictures.
#include "shell/main/TreeRules.h"

#include <cmath>

namespace shell {

// Turns copied model data into the column texts and picture numbers of the main tree's rows, and
// decides which leftover rows a clean-up may delete. The functions hold no state and touch neither
// the tree nor the model: what a row showed before comes in as an argument, and the result goes
// back to the caller. Machine rows are built from blank, while host and resource rows start from
// the old texts, so a column they do not assign keeps its content. A resource linked to a machine
// reuses the machine's row and then overwrites the columns that differ.
QString FormatWhole(double Value) {
    if (!std::isfinite(Value)) return QStringLiteral("0");
    return QString::number(static_cast<qint64>(std::round(Value)));
}

TRowTexts MachineRow(const TMachineRowData& D) {
    TRowTexts t;
    t[TreeCOL] = D.ElementName;
    t[NameCOL] = D.ElementName;
    t[StateCOL] = D.StateText;
    const bool running = D.EnabledState == 2;
    // The texts start empty, so a machine in any state but 2 shows blank load, memory, uptime and
    // system columns rather than old figures.
    if (running) {
        t[CPUCol] = FormatWhole(D.CPULoad) + u'%';
        t[MemoryCol] = FormatWhole(D.MemoryVirtualQuantity);
        t[MemoryUsageCOL] = FormatWhole(D.Memory);
        t[UpTimeCOL] = D.UpTime;
        t[OperatingsystemCOL] = D.GuestOperatingSystem;
    }
    t[DynMemCOL] = D.DynamicMemoryEnabled;
    if (!D.StatusDescriptions.isEmpty() && D.EnabledState != 3) t[statusCOL] = D.StatusDescriptions;
    const QString heartbeat =
        running && !D.StatusDescriptionsHB.isEmpty() ? u'[' + D.StatusDescriptionsHB + u']' : QString();
    // A job shows in every state, followed by the heartbeat if there is one: job "Export" and
    // heartbeat "OK" on a running machine give "[JOB: Export][OK]".
    if (!D.LatestJob.isEmpty())
        t[InfoCOL] = QStringLiteral("[JOB: ") + D.LatestJob + u']' + heartbeat;
    else if (D.EnabledState != 3)
        t[InfoCOL] = heartbeat;
    return t;
}

TRowTexts HostRow(const THostRowData& D, const TRowTexts& Old) {
    TRowTexts t = Old;
    t[TreeCOL] = D.Description + QStringLiteral(" (") + D.ServerNameOrIP + u')';
    t[StateCOL] = ServerStatusToString(D.Status);
    t[OperatingsystemCOL] = D.OperatingSystem;
    if (D.Status == ssConnected) {
        t[CPUCol] = FormatWhole(D.ServerCPUUsage) + u'%';
        t[MemoryCol] = FormatWhole(D.ServerMemory);
        t[UpTimeCOL] = D.UpTime;
    } else {
        t[CPUCol].clear();
        t[UpTimeCOL].clear();
    }
    t[InfoCOL] = D.ConnectError.isEmpty() ? QString() : QStringLiteral("Error: ") + D.ConnectError;
    return t;
}

TRowTexts ClusterRow(const TClusterRowData& D) {
    TRowTexts t;
    t[TreeCOL] = D.Description + QStringLiteral(" (") + D.ClusterNameOrIP + u')';
    t[StateCOL] = ServerStatusToString(D.Status);
    t[OperatingsystemCOL] = QStringLiteral("Cluster");
    return t;
}

TRowTexts ResourceRow(const TResourceRowData& D, const TRowTexts& Old) {
    TRowTexts t = Old;
    // A linked resource drops the old texts entirely. Its state joins both sides, so "Online" and
    // "Running" become "Online | Running".
    if (D.Linked) {
        t = MachineRow(D.Machine);
        t[StateCOL] = D.StateText + QStringLiteral(" | ") + D.Machine.StateText;
    } else {
        // Without a machine these columns would go on showing the figures carried over in Old.
        for (int c : {CPUCol, MemoryCol, UpTimeCOL, MemoryUsageCOL, DynMemCOL, OperatingsystemCOL})
            t[static_cast<std::size_t>(c)].clear();
        t[StateCOL] = D.StateText;
    }
    // Must come after the linked branch, because MachineRow puts the machine's name in this
    // column; NameCOL still holds that name.
    t[TreeCOL] = D.OwnerGroup + QStringLiteral(" [") + D.OwnerNode + u']';
    return t;
}

int MachineImageIndex(int EnabledState, const QString& StatusText) {
    // Tested before the state, so the stopwatch wins even for a running machine; the match is
    // case-sensitive.
    if (StatusText.contains(QLatin1String("In service"))) return imgStopwatch;
    switch (EnabledState) {
        case 2:
            return imgRunning;
        case 3:
            return imgNone;
        case 4:
        case 32774:
            return imgGear;
        case 6:
        case 32769:
            return imgSaved;
        case 7:
        case 8:
            return imgBubble;
        case 9:
        case 32768:
            return imgPaused;
        case 10:
        case 11:
        case 32770:
            return imgRefresh;
    }
    return imgGear;
}

int MachineStateImageIndex(bool HostInCluster, bool MachineInCluster) {
    return HostInCluster && MachineInCluster ? imgClusteredGear : imgEmpty;
}

int HostStateImageIndex(TServerStatusType Status) {
    switch (Status) {
        case ssUnknown:
            return imgInfo;
        case ssNotConnected:
            return imgPlugGrey;
        case ssConnecting:
            return imgLightning;
        case ssConnected:
            return imgPlugConnected;
        case ssNoHyperV:
        case ssOffline:
            return imgWarning;
    }
    return imgInfo;
}

int ClusterStateImageIndex(TServerStatusType Status, int CurrentStateImage) {
    switch (Status) {
        case ssUnknown:
            return imgInfo;
        case ssNotConnected:
            // A row already showing the lightning keeps it while the status is still
            // ssNotConnected; any other picture turns into the grey plug.
            return CurrentStateImage == imgLightning ? imgLightning : imgPlugGrey;
        case ssConnecting:
            return imgLightning;
        case ssConnected:
            return imgPlugConnected;
        case ssNoHyperV:
            return imgWarning;
        case ssOffline:
            return imgEmpty;
    }
    return imgInfo;
}

int ResourceImageIndex(int State, const QString& StatusText) {
    if (StatusText.contains(QLatin1String("In service"))) return imgStopwatch;
    switch (State) {
        case 1:
            return imgGear;
        case 2:
            return imgUp;
        case 3:
            return imgDown;
        case 4:
            return imgFailed;
        case 128:
        case 129:
        case 130:
            return imgStopwatch;
    }
    return imgQuestion;
}

int ResourceStateImageIndex(bool Linked) {
    return Linked ? imgClusteredGear : imgEmpty;
}

// An unvisited row with the imgInfo picture stays while it is its parent's only child, so with a
// count of 1 it is kept and with 2 it goes. Unvisited rows with other pictures always go.
bool CleanUpRemoves(bool Visited, int ImageIndex, int ParentChildCount) {
    if (Visited) return false;
    return ImageIndex != imgInfo || ParentChildCount > 1;
}

}  // namespace shell
