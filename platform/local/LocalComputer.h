// The names of the computer the console runs on, behind two replaceable sources so tests can
// choose them. Any thread.
#pragma once

#include <QString>
#include <functional>

namespace localcomputer {

// The computer's name (the host name's first label); empty when it cannot be read.
QString ComputerName();
// The computer's DNS domain: the rest of a dotted host name, else the resolver's "domain" or
// first "search" entry; empty when there is none.
QString DomainName();

// Replace the sources (an empty function puts the built-in one back).
void SetComputerNameSource(std::function<QString()> source);
void SetDomainNameSource(std::function<QString()> source);

}  // namespace localcomputer
