// The main view: the manager Kessavar1 that serves the whole program, the settings store, the tree
// of clusters, hosts, machines and clustered machines rebuilt from the model (a host's or a
// cluster's rows on the manager's events about it, once per turn of the event loop), the selection (machine,
// host, cluster) that it shares with the manager, the detail pages shown for it, and the registered hosts,
// clusters and window options kept in the settings file. Global instance orrinMainF. UI thread only.
//
// Ownership: the form owns Kessavar1 (and with it the model) and the store. The selection fields
// and every tree node hold the model's items weakly; nothing acts on an item once it is gone.
#pragma once

#include "manager/TKessavar.h"
#include "shell/main/LogViewer.h"
#include "shell/main/TMainTreeNode.h"
#include "shell/settings/TJvAppXMLFileStorage.h"
#include "shell/settings/TJvVigenereCipher.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QChartView;
class QCheckBox;
class QComboBox;
class QCommandLinkButton;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TOrrinForm;

// What the failover dialog answers: whether it closed with OK, its test box, and the recovery
// point chosen: "Current", or the InstanceID of one of the machine's setting items.
struct TFailoverChoice {
    bool OK = false;
    bool AsTest = false;
    QString Point = QStringLiteral("Current");
};

// The windows that the commands open and that live elsewhere in the program, one hook each. A
// popup entry whose hook is empty is not offered. UI thread.
struct TMainViewHooks {
    using TMachineHook = std::function<void(const std::shared_ptr<TVirtualMachineItem>&)>;
    using THostHook = std::function<void(const std::shared_ptr<THyperVServerItem>&)>;
    using THostMachineHook = std::function<void(const std::shared_ptr<THyperVServerItem>&,
                                                const std::shared_ptr<TVirtualMachineItem>&)>;
    TMachineHook VMSettings;         // the machine's settings window, made visible
    THostHook HostSettings;          // the host's settings window, made visible
    THostHook NewVMWizard;           // the new-machine wizard for that host, shown modally
    THostHook ImportForm;            // the import window for that host, made visible
    THostMachineHook MoveVMWizard;   // the move wizard (current host, the machine), made visible
    THostMachineHook ReplicaWizard;  // the replication wizard (current host and machine), made visible
    // The failover dialog for the machine, shown modally.
    std::function<TFailoverChoice(const std::shared_ptr<TVirtualMachineItem>&)> FailoverForm;
    // The remote file explorer on the host (its name and credentials), folders only, opened at
    // StartPath and shown modally: true with the chosen folder when it closed with OK.
    std::function<bool(const std::shared_ptr<THyperVServerItem>&, const QString& StartPath,
                       QString& ChosenPath)>
        FolderExplorer;
};

class TorrinMainF : public QWidget {
public:
    // Arguments: the program's command line (item 0 the program path), handed to the manager.
    // Builds the form, chooses the settings file and loads the hosts and clusters (which connects
    // the local host, waiting up to 15 s while the UI keeps serving).
    TorrinMainF(QWidget* AOwner, const QStringList& Arguments, TOrrinForm* AOuter = nullptr);
    ~TorrinMainF() override;

    // Components.
    std::unique_ptr<TKessavar> Kessavar1;  // owned
    TJvAppXMLFileStorage SettingsXML;
    TJvVigenereCipher JvVigenereCipher1;
    QString Key;  // the scrambling's base key

    QMenuBar* MainMenu1;  // its items are merged into the outer window's menu; freed at the first show
    QMenu* Application1;
    QAction* ViewLog1;

    QTreeWidget* MainTree;
    QCommandLinkButton* AddSvrButt;
    // The search panel above the tree (TreeSearch.cpp).
    QWidget* SearchPanel;
    QLineEdit* SearchEdit;
    QToolButton *SearchButton, *SearchNext, *SpeedButton2;
    QCheckBox* sOnlyConn;
    QPushButton* RefBut;
    QTabWidget* PageControl1;
    QWidget *SrvPerf, *vmSummary, *SnapTab, *cluTab, *StHistorySheet, *VMReplication;
    // Server Info
    QLineEdit* ServerName;
    QPushButton *RPShell, *RemCMD, *BrowseServ, *Settingsbutt;
    QChartView* Chart2 = nullptr;  // the host's processor and memory history
    // VM Summary
    QLineEdit* ElementName;
    QLabel* Image1;
    QComboBox* RadioGroup1;  // the thumbnail size: the manager's ImageSize
    QPushButton *VMPowershell, *Button10;
    QCheckBox* ClientSideCH;
    QChartView* Chart1 = nullptr;  // the machine's processor history
    // Snapshots (DetailTrees.cpp)
    QTreeWidget* SnapTree = nullptr;
    // Status History
    QPlainTextEdit* StatusEd;
    // Replication
    QLineEdit *replHealthed, *replModeEd, *ReplStateEd, *LastReplTime;
    QLineEdit *PrimaryHost = nullptr, *ReplicaHost = nullptr, *ReplicaAuth = nullptr, *ReplicaPort = nullptr,
              *recoverHist = nullptr, *VSSRecoverInt = nullptr;
    // Cluster
    QLineEdit *clUser, *clPass, *clIP, *ClDesc;
    QCheckBox* cluautoConn;

    // The commands: the action list (its actions are this form's children, so that their
    // shortcuts work anywhere in the view) and the tree's popup menu, whose entries are menu
    // items of their own copying their action's caption, shortcut and picture (MainActions.cpp).
    QObject* ActionList1;
    QAction *StartVM, *ShutdownOS, *PowerOFffVM, *PauseVM, *SuspendVM, *RebootVM, *ResetVM;
    QAction *Search, *Connecta, *Settings, *refreshAct;
    QAction *LiveMigrate, *Quickmigrate, *bringOnline, *BringOffline, *DelCLSRes, *AddToCls;
    QAction *EnableReplication, *RemReplication, *SuspenVMreplication, *ResumeVMReplication,
        *StartVMInitialreplication, *StartVMfailOver, *PlannedFailover, *stopVMfailover, *CancelVMFailover,
        *MoveVM;
    QMenu* PopupMenu1;
    QAction *Connect, *N1, *Settings1, *N2, *Start1, *ShutdownOS1, *PowerOFFVM1, *PauseVM1, *SuspendVM1,
        *RebootVM1, *ResetVM1, *Snapshot1, *N4, *BringOnline1, *BringOffline1;
    QMenu *CDDVD1, *Move1, *Replication1, *VirtualMachines1;  // sub-menus (their menuAction() is the entry)
    QAction *LiveMigration1, *QuickMigration1, *Storage1, *Export1;
    QAction *EnableReplication1, *RemoveReplication1, *StartInitialReplication1, *SuspendReplication1,
        *ResumeReplication1, *PlannedFailover1, *StartFailOver1, *StopTestFailover1, *CancelFailover1;
    QAction *GotoVM1, *AddToCluster1, *DeleteClusterResource1, *N3;
    QAction *NewVM1, *ImportVM1, *RemoveVM1, *N6, *AddServer1, *AddHyperVCluster1, *RemoveServer1;
    QAction *N5, *Find1, *Refre1;
    // The "Please wait..." panel over the view while a command prepares.
    QWidget* ProgressPanel;
    // The windows the commands open; set by the program (tests: recorders).
    TMainViewHooks Hooks;

    bool InSearch = false;
    bool InRefresh = false;
    bool InSnaptreeUpdate = false;
    bool GettingDVD = false;

    // Selection.
    std::shared_ptr<TVirtualMachineItem> CurrentMachine() const { return FCurrentMachine.lock(); }
    std::shared_ptr<THyperVServerItem> CurrentServer() const { return FCurrentServer.lock(); }
    std::shared_ptr<THyperVClusterItem> CurrentCluster() const { return FCurrentCluster.lock(); }
    // The clustered resource selected last; kept when another kind of row is selected.
    std::shared_ptr<TClusteredResourceItem> CurrentClusterResource() const {
        return FCurrentCluerRecource.lock();
    }
    void SetCurrentClusterResource(const std::shared_ptr<TClusteredResourceItem>& Value) {
        FCurrentCluerRecource = Value;
    }
    // Reads the machine's summary through the manager (on a worker, the window serving events
    // meanwhile); false when a selection made during that wait replaced this one, which then
    // touches neither the pages nor the selection.
    bool SetCMachine(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    // Whether a selection is waiting on its host right now (an event loop runs inside it, with this
    // view on its stack); EndWaits makes every such wait return at once, touching nothing.
    bool WaitingOnAHost() const { return FWaits > 0; }
    void EndWaits() { Kessavar1->EndSelectionWaits(); }
    void SetCServer(const std::shared_ptr<THyperVServerItem>& AServer);
    void SetCluster(const std::shared_ptr<THyperVClusterItem>& ACluster);

    // The tree. RefreshTree rebuilds it all at once; RefreshTreeFor only the rows of one host (its
    // cluster's rows for a member host; all of it when that host is not shown on its own);
    // RefreshTreeForCluster only the rows of one cluster (all of it when the cluster has no row
    // yet or a member shows elsewhere). QueueTreeRefresh and QueueClusterRefresh ask for these
    // (null: all) at the end of the event loop's turn, merging the requests of one turn.
    void RefreshTree();
    void RefreshTreeFor(const std::shared_ptr<THyperVServerItem>& AServer);
    void RefreshTreeForCluster(const std::shared_ptr<THyperVClusterItem>& ACluster);
    void QueueTreeRefresh(const std::shared_ptr<THyperVServerItem>& AServer);
    void QueueClusterRefresh(const std::shared_ptr<THyperVClusterItem>& ACluster);
    void RefreshClick() { RefreshTree(); }
    // The first node (children of AParentNode, the roots when null; depth first with SubNodes)
    // that shows AData; null when none.
    TMainTreeNode* FindDataInTree(const void* AData, bool SubNodes, QTreeWidgetItem* AParentNode);
    void ShowHidePages();
    bool PageShown(QWidget* Page) const;

    // Registered hosts, clusters and window options (the settings file).
    void LoadServers(bool Append, bool IncludeLocal);
    void SaveServers();
    void SaveSettings();
    void LoadSettings();
    // Credentials given on the command line for a registered host: used for this run only, the
    // stored ones are what the settings file keeps.
    void UseCredentialsForThisRun(const std::shared_ptr<THyperVServerItem>& AServer,
                                  const QStringList& Items);

    // The application's handler of unhandled errors.
    void HandlerProcedure(QObject* Sender, const QString& Message);

    // The main view's first show: the window options are restored and its own menu freed.
    void FirstShow();
    // Closing: no selection, the manager and every host inactive and their threads told to stop,
    // a pause, the settings saved.
    void CloseMainView();

    // Handlers.
    void Kessavar1MachinesUpdated(const std::shared_ptr<THyperVServerItem>& AServer);
    void Kessavar1ClusterUpdated(const std::shared_ptr<THyperVClusterItem>& ACluster);
    void Kessavar1SelectedMachineUpdated(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void Kessavar1ServerPerfDataUpdated(const std::shared_ptr<THyperVServerItem>& AServer);
    void Kessavar1MachineBitMapUpdated(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void Kessavar1JobComplete(const std::shared_ptr<THyperVServerItem>& AServer,
                              const std::shared_ptr<TConcreteJobItem>& AJob);
    void MainTreeSelectionChanged();
    void MainTreeExpanding(QTreeWidgetItem* ANode);
    void MainTreeExpanded(QTreeWidgetItem* ANode);
    void ViewLog1Click();
    void RadioGroup1CloseUp();

    // The search (TreeSearch.cpp): the first node below StartNode (the first root when null) and
    // its following siblings whose tree text holds the name, ignoring case, opening and connecting
    // hosts and clusters on the way unless sOnlyConn is ticked; null when none.
    TMainTreeNode* FindTreeNode(QTreeWidget* tvTree, const QString& sName, QTreeWidgetItem* StartNode);
    void Find1Click();
    void SpeedButton2Click();
    void SearchEditChange();
    void SearchEditKeyUp(int Key);
    void SearchButtonClick();
    void SearchNextClick();
    // The tree fillers other windows use too (DetailTrees.cpp): a machine's snapshot tree, a
    // host's virtual switches by kind, a host's volumes.
    void UpdateSnapShotTree(const std::shared_ptr<TVirtualMachineItem>& AMachine, QTreeWidget* DestTree);
    void UpdateNWSwTree(QTreeWidget* NWSwitches, const std::shared_ptr<THyperVServerItem>& AServer);
    void UpdateServerDrives(const std::shared_ptr<THyperVServerItem>& AlocServer, QTreeWidget* AdriveTree,
                            QTreeWidget* aDaServiceTree);
    void SnapTabShow();
    // The page show handlers (DetailPages.cpp).
    void vmSummaryShow();
    void VMReplicationShow();
    void SrvPerfShow();

    // The popup menu's preparation: which entries the selected node offers (PopupMenu.cpp).
    void PopupMenu1Popup();
    // Machine commands (MachineCommands.cpp): the power commands on the current machine, the
    // removal, the new machine, the windows opened for a machine or a host, the export.
    void StartVMExecute();
    void ShutdownOSExecute();
    void PowerOFffVMExecute();
    void PauseVMExecute();
    void SuspendVMExecute();
    void RebootVMExecute();
    void ResetVMExecute();
    void RemoveVM1Click();
    void NewVM1Click();
    void Settings1Click();
    void Button10Click();
    void SettingsbuttClick();
    void ImportVM1Click();
    void MoveVMExecute();
    void EnableReplicationExecute();
    void Export1Click();
    // Cluster commands (ClusterCommands.cpp), on the selected clustered machine or resource.
    void LiveMigration1Click();
    void QuickMigration1Click();
    void bringOnlineExecute();
    void BringOfflineExecute();
    void DelCLSResExecute();
    void AddToClsExecute();
    void GotoVM1Click();
    // Replication and failover commands (ReplicationCommands.cpp): PowerShell jobs on the
    // machine's own host.
    void RemReplicationExecute();
    void SuspenVMreplicationExecute();
    void ResumeVMReplicationExecute();
    void StartVMInitialreplicationExecute();
    void stopVMfailoverExecute();
    void CancelVMFailoverExecute();
    void StartVMfailOverExecute();
    void PlannedFailoverExecute();
    // Consoles (ConsoleLaunch.cpp): a machine's console docked in a tab of the outer window or in
    // Vexel (Use Vexel as default XOR Shift), a host's desktop in Vexel.
    void ConnectRDP(const std::shared_ptr<TVirtualMachineItem>& AMachine, bool FullScreen);
    void ConnectClick();  // the Connect action
    // Starts Program with Arguments (Input on its standard input when not empty) without waiting;
    // a failed start is not reported.
    void RunCommandLine(const QString& Program, const QStringList& Arguments, const QByteArray& Input = {});
    void MainTreeDblClick();
    void Image1DblClick();

private:
    void BuildForm();
    void BuildActions();
    void BuildSearchPanel();   // TreeSearch.cpp
    void WireConsoles();       // ConsoleLaunch.cpp: the tree's and the thumbnail's double-clicks
    void BuildSnapshotPage();  // DetailTrees.cpp
    // The snapshot page's tree after a rebuild of the main tree: rebuilt only when its machine or
    // that machine's setting data changed (DetailTrees.cpp).
    void RefreshSnapshotPage();
    // The current host's history chart after a rebuild, refilled only when the history changed
    // (DetailPages.cpp).
    void RefreshServerChart();
    void BuildPages();
    void ChooseSettingsFile();
    void LogError(const QString& Title, const QString& Message);
    // Runs Step; an error it raises is logged under Title ("Error: " and the message), never shown.
    // Without a title the error is dropped: the selection, page, expansion and drawing steps, which
    // leave the window as it was when they fail. True when Step ran through.
    bool Guard(const char* Title, const std::function<void()>& Step);
    void FillMachineFields(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void FillStatusHistory(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void FillReplicationFields(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void ShowThumbnail(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void SetServerButtons(bool Connected);
    void CleanUpTreeExt(const QSet<QTreeWidgetItem*>& UpdatedNodes, QTreeWidgetItem* StartNode,
                        QSet<QTreeWidgetItem*>& Deleted);
    // Fill writes the rows; Whole (a whole rebuild) holds the drawing for the length of it.
    void UpdateTree(bool Whole, const std::function<void(QSet<QTreeWidgetItem*>& Deleted)>& Fill);
    void PostQueuedTreeRefreshes();
    void RunQueuedTreeRefreshes();
    std::vector<std::shared_ptr<THyperVServerItem>> Hosts();
    std::vector<std::shared_ptr<THyperVClusterItem>> Clusters();

    QPointer<TOrrinForm> FOuter;
    std::shared_ptr<TTreeNodeIndex> FNodeIndex = std::make_shared<TTreeNodeIndex>();
    // The events' rebuilds of this turn.
    std::vector<std::weak_ptr<THyperVServerItem>> FQueuedHosts;
    std::vector<std::weak_ptr<THyperVClusterItem>> FQueuedClusters;
    bool FQueuedFull = false, FRefreshPosted = false;
    std::uint64_t FWholeRebuilds = 0;  // counts RefreshTree's rebuilds, which cover every queued one
    std::weak_ptr<TVirtualMachineItem> FCurrentMachine;
    std::weak_ptr<THyperVServerItem> FCurrentServer;
    std::weak_ptr<THyperVClusterItem> FCurrentCluster;
    std::weak_ptr<TClusteredResourceItem> FCurrentCluerRecource;
    bool FShown = false;
    std::uint64_t FSelections = 0;  // counts SetCMachine calls, so an older one sees it was replaced
    int FWaits = 0;                 // SetCMachine calls waiting on their host

    struct TStoredCredentials {
        std::weak_ptr<THyperVServerItem> Host;
        QString UserName, Password;
    };
    std::vector<TStoredCredentials> FStoredCredentials;
};

extern QPointer<TorrinMainF> orrinMainF;
