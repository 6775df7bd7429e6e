// The requests a console sends, told apart by host and by kind: from the world's recorder (or the
// timed provider's list of one thread), each request is given to the host it concerns, with a
// short text of what it asks (the class queried or read, the method called), so that a table shows
// where a host's requests go. Plain functions of copied records; any thread.
#pragma once

#include "hostsim/Recorder.h"

#include <QString>

#include <cstdio>
#include <map>
#include <vector>

namespace bench {

struct HostRequests {
    int Connects = 0, Queries = 0, Gets = 0, Methods = 0, Others = 0;  // others: puts and deletes
    std::map<QString, int> ByWhat;  // "query Msvm_ComputerSystem", "method GetSummaryInformation" ...
    int Total() const { return Connects + Queries + Gets + Methods + Others; }
    void Add(const hostsim::Record& r, const QString& what);
};

// The host a request concerns, in upper case: the computer that answered it (else the server as
// written), except that a ping (a query of Win32_PingStatus on the local computer) counts for the
// address it pings.
QString HostOf(const hostsim::Record& r);
// What it asks: "connect root\virtualization\v2", "query Msvm_ComputerSystem",
// "associators Msvm_ComputerSystem -> Msvm_VirtualSystemSettingData", "get Msvm_ConcreteJob",
// "method Msvm_VirtualSystemManagementService.GetSummaryInformation", "ping".
QString WhatOf(const hostsim::Record& r);

std::map<QString, HostRequests> ByHost(const std::vector<hostsim::Record>& records);

// Prints the counts by kind and by what, each divided by per (cycles), largest first.
void PrintRequests(std::FILE* out, const QString& title, const HostRequests& requests, double per);

}  // namespace bench
