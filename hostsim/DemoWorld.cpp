// The built-in demo world: the local computer as a host of the newer generation with machines in
// each state, switches, disks and a machine with two snapshots; an older-generation host with two
// machines; an unreachable host; a two-node failover cluster of 2016 hosts (HVCL01 of HVC01 and
// HVC02) with three clustered machines, one of them off, and one machine not clustered yet; a
// machine of the local host replicated to HVC02, whose replica has two recovery points. The
// reachable hosts carry event logs whose records keep arriving on the scaled clock.
// Written as a fixture text and loaded through the same loader as a fixture file.
#include "hostsim/World.h"

namespace hostsim {

// The parts of this text refer to each other by name, so a rename has to be made everywhere. A
// switch names its physical adapter by description, and a machine's adapter names its switch.
// Cluster nodes repeat computer names, groups repeat the names of the clustered machines, and
// resources name their group. The replicated machine crm01 appears on HV01 and HVC02 with the same
// id, each naming the other host as partner. Disk sizes appear both under "files" and under the
// machine, in bytes: 42949672960 is 40 GB, while memory is in MB.
QByteArray World::DemoJson() {
    // The raw string ends only at a closing parenthesis followed by json and a quote, so the
    // quotes and the parentheses in the recovery point names need no escaping. Backslashes reach
    // the JSON parser unchanged, which is why paths double them: "C:\\VMs" is read as C:\VMs. JSON
    // allows no comments, so notes cannot go inside the text. QByteArray copies up to the
    // terminating null, so each call returns an array of its own that the caller may change. The
    // newest recovery point of crm01 has the same time as its lastReplication, 06:25, and the
    // other lies an hour earlier.
    return QByteArray(R"json({
  "computers": [
    {
      "name": "HV01",
      "eventLogs": [
        { "name": "Application", "arrivalMs": 25000, "types": [3, 3, 2, 3, 1],
          "records": [
            { "type": 3, "source": "SecurityCenter", "eventId": 1073741839, "message": "The Windows Security Center service has started.", "time": "2026-12-01T06:31:10" },
            { "type": 2, "source": "VSS", "eventId": 8224, "message": "The VSS service is shutting down due to idle timeout.", "time": "2026-12-01T06:45:00" }
          ] },
        { "name": "System", "maxFileSize": 1118208, "arrivalMs": 15000, "types": [3, 2, 3, 3, 1, 3],
          "records": [
            { "type": 3, "source": "Microsoft-Windows-Kernel-General", "eventId": 12, "message": "The operating system started.", "time": "2026-12-01T06:30:05" },
            { "type": 3, "source": "Service Control Manager", "eventId": 7036, "message": "The Hyper-V Virtual Machine Management service entered the running state.", "time": "2026-12-01T06:30:40" },
            { "type": 1, "source": "Microsoft-Windows-Time-Service", "eventId": 2147483684, "message": "The time service has not synchronized the system time.", "time": "2026-12-01T06:32:00" }
          ] },
        { "name": "Security", "arrivalMs": 20000, "types": [4, 4, 4, 5],
          "records": [
            { "type": 4, "source": "Microsoft-Windows-Security-Auditing", "eventId": 4624, "message": "An account was successfully logged on.", "time": "2026-12-01T06:33:00" }
          ] }
      ],
      "domain": "orrin.test",
      "local": true,
      "trustsConsoleUser": true,
      "consoleUser": "ORRIN\\operator",
      "accounts": [
        {
          "user": "ORRIN\\Administrator",
          "password": "Passw0rd!"
        }
      ],
      "os": {
        "caption": "Microsoft Windows Server 2016 Datacenter",
        "version": "10.0.14393",
        "bootTime": "2026-12-01T06:30:00"
      },
      "hardware": {
        "manufacturer": "Contoso Systems",
        "model": "CS-2400 Server",
        "memoryMB": 131072,
        "processors": 2,
        "coresPerProcessor": 8,
        "threadsPerCore": 2,
        "processorName": "Contoso Xeon-class CPU E5-2630 v4 @ 2.20GHz",
        "loadPercent": 18
      },
      "adapters": [
        {
          "description": "Contoso 10GbE Server Adapter",
          "mac": "00:15:5D:0A:00:11",
          "ip": [
            "10.0.0.11",
            "fe80::215:5dff:fe0a:11"
          ],
          "subnet": [
            "255.255.255.0",
            "64"
          ],
          "gateway": [
            "10.0.0.1"
          ],
          "dnsDomain": "orrin.test",
          "searchOrder": [
            "orrin.test"
          ],
          "dnsServers": [
            "10.0.0.2"
          ]
        },
        {
          "description": "Contoso 1GbE Management Adapter",
          "mac": "00:15:5D:0A:00:12",
          "ipEnabled": false
        }
      ],
      "directories": [
        "C:\\VMs",
        "C:\\ISO"
      ],
      "files": [
        {
          "path": "C:\\VMs\\web01\\web01.vhdx",
          "size": 42949672960,
          "created": "2026-10-02T09:00:00"
        },
        {
          "path": "C:\\VMs\\db01\\db01.vhdx",
          "size": 85899345920,
          "created": "2026-10-03T09:00:00"
        },
        {
          "path": "C:\\VMs\\db01\\db01-data.vhdx",
          "size": 107374182400,
          "created": "2026-10-03T09:10:00"
        },
        {
          "path": "C:\\VMs\\build01\\build01.vhdx",
          "size": 53687091200,
          "created": "2026-10-05T14:00:00"
        },
        {
          "path": "C:\\VMs\\test01\\test01.vhdx",
          "size": 21474836480,
          "created": "2026-11-12T11:00:00"
        },
        {
          "path": "C:\\ISO\\WindowsServer2016.iso",
          "size": 6972221440,
          "created": "2026-09-30T08:00:00"
        }
      ],
      "registry": [
        {
          "key": "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
          "values": [
            {
              "name": "ProductName",
              "type": "REG_SZ",
              "data": "Windows Server 2016 Datacenter"
            },
            {
              "name": "CurrentBuild",
              "type": "REG_SZ",
              "data": "14393"
            },
            {
              "name": "CurrentMajorVersionNumber",
              "type": "REG_DWORD",
              "data": 10
            }
          ]
        }
      ],
      "virtualization": {
        "services": {
          "defaultExternalDataRoot": "C:\\VMs",
          "defaultVirtualHardDiskPath": "C:\\VMs"
        },
        "switches": [
          {
            "name": "External",
            "type": "external",
            "adapter": "Contoso 10GbE Server Adapter",
            "shareWithHost": true
          },
          {
            "name": "Lab Internal",
            "type": "internal"
          }
        ],
        "machines": [
          {
            "name": "web01",
            "generation": 2,
            "state": "running",
            "memoryMB": 4096,
            "processors": 2,
            "disks": [
              {
                "path": "C:\\VMs\\web01\\web01.vhdx",
                "size": 42949672960
              }
            ],
            "adapters": [
              {
                "switch": "External"
              }
            ],
            "guestOS": "Windows Server 2016 Standard",
            "uptimeSeconds": 86400,
            "snapshots": [
              {
                "name": "web01 - before the update",
                "created": "2026-11-28T18:00:00",
                "children": [
                  {
                    "name": "web01 - after the update",
                    "created": "2026-11-29T09:30:00",
                    "current": true
                  }
                ]
              }
            ]
          },
          {
            "name": "db01",
            "generation": 2,
            "state": "off",
            "memoryMB": 16384,
            "processors": 4,
            "disks": [
              {
                "path": "C:\\VMs\\db01\\db01.vhdx",
                "size": 85899345920
              },
              {
                "path": "C:\\VMs\\db01\\db01-data.vhdx",
                "size": 107374182400
              }
            ],
            "adapters": [
              {
                "switch": "External"
              }
            ]
          },
          {
            "name": "build01",
            "generation": 1,
            "state": "saved",
            "memoryMB": 8192,
            "processors": 4,
            "disks": [
              {
                "path": "C:\\VMs\\build01\\build01.vhdx",
                "size": 53687091200
              }
            ],
            "adapters": [
              {
                "switch": "Lab Internal"
              }
            ]
          },
          {
            "name": "test01",
            "generation": 2,
            "state": "paused",
            "memoryMB": 2048,
            "dynamicMemory": true,
            "minimumMemoryMB": 512,
            "maximumMemoryMB": 4096,
            "processors": 1,
            "guestOS": "Windows Server 2016 Datacenter",
            "disks": [
              {
                "path": "C:\\VMs\\test01\\test01.vhdx",
                "size": 21474836480
              }
            ]
          },
          {
            "name": "crm01",
            "id": "3E9A51C4-7B2D-4F86-A0C1-5D8E2B7F9A63",
            "generation": 2,
            "state": "running",
            "memoryMB": 4096,
            "processors": 2,
            "guestOS": "Windows Server 2016 Standard",
            "disks": [
              {
                "path": "C:\\VMs\\crm01\\crm01.vhdx",
                "size": 42949672960
              }
            ],
            "adapters": [
              {
                "switch": "External"
              }
            ],
            "replication": {
              "mode": "primary",
              "state": "replicating",
              "health": "normal",
              "partner": "HVC02.orrin.test",
              "lastReplication": "2026-12-01T06:25:00"
            }
          }
        ]
      }
    },
    {
      "name": "HV02",
      "eventLogs": [
        { "name": "Application", "arrivalMs": 40000, "types": [3, 3, 2, 3, 1],
          "records": [
            { "type": 3, "source": "SecurityCenter", "eventId": 1073741839, "message": "The Windows Security Center service has started.", "time": "2026-12-01T06:31:10" },
            { "type": 2, "source": "VSS", "eventId": 8224, "message": "The VSS service is shutting down due to idle timeout.", "time": "2026-12-01T06:45:00" }
          ] },
        { "name": "System", "maxFileSize": 1118208, "arrivalMs": 30000, "types": [3, 2, 3, 3, 1, 3],
          "records": [
            { "type": 3, "source": "Microsoft-Windows-Kernel-General", "eventId": 12, "message": "The operating system started.", "time": "2026-12-01T06:30:05" },
            { "type": 3, "source": "Service Control Manager", "eventId": 7036, "message": "The Hyper-V Virtual Machine Management service entered the running state.", "time": "2026-12-01T06:30:40" },
            { "type": 1, "source": "Microsoft-Windows-Time-Service", "eventId": 2147483684, "message": "The time service has not synchronized the system time.", "time": "2026-12-01T06:32:00" }
          ] },
        { "name": "Security", "arrivalMs": 20000, "types": [4, 4, 4, 5],
          "records": [
            { "type": 4, "source": "Microsoft-Windows-Security-Auditing", "eventId": 4624, "message": "An account was successfully logged on.", "time": "2026-12-01T06:33:00" }
          ] }
      ],
      "domain": "orrin.test",
      "trustsConsoleUser": true,
      "accounts": [
        {
          "user": "ORRIN\\Administrator",
          "password": "Passw0rd!"
        }
      ],
      "os": {
        "caption": "Microsoft Windows Server 2008 R2 Datacenter",
        "version": "6.1.7601",
        "servicePack": 1,
        "bootTime": "2026-11-20T22:15:00"
      },
      "hardware": {
        "memoryMB": 32768,
        "processors": 1,
        "coresPerProcessor": 4,
        "threadsPerCore": 2,
        "loadPercent": 9
      },
      "adapters": [
        {
          "description": "Contoso 1GbE Server Adapter",
          "mac": "00:15:5D:0A:00:21",
          "ip": [
            "10.0.0.12"
          ],
          "subnet": [
            "255.255.255.0"
          ],
          "gateway": [
            "10.0.0.1"
          ],
          "dnsDomain": "orrin.test",
          "searchOrder": null
        }
      ],
      "files": [
        {
          "path": "D:\\Hyper-V\\legacy01\\legacy01.vhd",
          "size": 32212254720,
          "created": "2024-05-14T10:00:00"
        },
        {
          "path": "D:\\Hyper-V\\legacy02\\legacy02.vhd",
          "size": 26843545600,
          "created": "2024-06-01T10:00:00"
        }
      ],
      "virtualization": {
        "switches": [
          {
            "name": "Legacy Network",
            "type": "external",
            "adapter": "Contoso 1GbE Server Adapter"
          }
        ],
        "machines": [
          {
            "name": "legacy01",
            "state": "running",
            "memoryMB": 2048,
            "processors": 1,
            "guestOS": "Windows Server 2008 R2 Standard",
            "uptimeSeconds": 259200,
            "disks": [
              {
                "path": "D:\\Hyper-V\\legacy01\\legacy01.vhd",
                "size": 32212254720
              }
            ],
            "adapters": [
              {
                "switch": "Legacy Network"
              }
            ]
          },
          {
            "name": "legacy02",
            "state": "off",
            "memoryMB": 1024,
            "processors": 1,
            "disks": [
              {
                "path": "D:\\Hyper-V\\legacy02\\legacy02.vhd",
                "size": 26843545600
              }
            ]
          }
        ]
      }
    },
    {
      "name": "HV03",
      "domain": "orrin.test",
      "reachable": false,
      "accounts": [
        {
          "user": "ORRIN\\Administrator",
          "password": "Passw0rd!"
        }
      ],
      "os": {
        "caption": "Microsoft Windows Server 2012 R2 Datacenter",
        "version": "6.3.9600"
      },
      "adapters": [
        {
          "description": "Contoso 1GbE Server Adapter",
          "mac": "00:15:5D:0A:00:31",
          "ip": [
            "10.0.0.13"
          ],
          "dnsDomain": "orrin.test",
          "searchOrder": [
            "orrin.test"
          ]
        }
      ]
    },
    {
      "name": "HVC01",
      "eventLogs": [
        { "name": "Application", "arrivalMs": 35000, "types": [3, 3, 2, 3, 1],
          "records": [
            { "type": 3, "source": "SecurityCenter", "eventId": 1073741839, "message": "The Windows Security Center service has started.", "time": "2026-12-01T06:31:10" },
            { "type": 2, "source": "VSS", "eventId": 8224, "message": "The VSS service is shutting down due to idle timeout.", "time": "2026-12-01T06:45:00" }
          ] },
        { "name": "System", "maxFileSize": 1118208, "arrivalMs": 20000, "types": [3, 2, 3, 3, 1, 3],
          "records": [
            { "type": 3, "source": "Microsoft-Windows-Kernel-General", "eventId": 12, "message": "The operating system started.", "time": "2026-12-01T06:30:05" },
            { "type": 3, "source": "Service Control Manager", "eventId": 7036, "message": "The Hyper-V Virtual Machine Management service entered the running state.", "time": "2026-12-01T06:30:40" },
            { "type": 1, "source": "Microsoft-Windows-Time-Service", "eventId": 2147483684, "message": "The time service has not synchronized the system time.", "time": "2026-12-01T06:32:00" }
          ] },
        { "name": "Security", "arrivalMs": 20000, "types": [4, 4, 4, 5],
          "records": [
            { "type": 4, "source": "Microsoft-Windows-Security-Auditing", "eventId": 4624, "message": "An account was successfully logged on.", "time": "2026-12-01T06:33:00" }
          ] }
      ],
      "domain": "orrin.test",
      "trustsConsoleUser": true,
      "accounts": [
        {
          "user": "ORRIN\\Administrator",
          "password": "Passw0rd!"
        }
      ],
      "os": {
        "caption": "Microsoft Windows Server 2016 Datacenter",
        "version": "10.0.14393",
        "bootTime": "2026-12-10T05:45:00"
      },
      "hardware": {
        "memoryMB": 262144,
        "processors": 2,
        "coresPerProcessor": 12,
        "threadsPerCore": 2,
        "loadPercent": 22
      },
      "adapters": [
        {
          "description": "Contoso 25GbE Server Adapter",
          "mac": "00:15:5D:0A:00:41",
          "ip": [
            "10.0.0.21"
          ],
          "subnet": [
            "255.255.255.0"
          ],
          "gateway": [
            "10.0.0.1"
          ],
          "dnsDomain": "orrin.test",
          "searchOrder": [
            "orrin.test"
          ],
          "dnsServers": [
            "10.0.0.2"
          ]
        }
      ],
      "directories": [
        "C:\\ClusterStorage\\Volume1"
      ],
      "virtualization": {
        "services": {
          "defaultExternalDataRoot": "C:\\ClusterStorage\\Volume1",
          "defaultVirtualHardDiskPath": "C:\\ClusterStorage\\Volume1",
          "migration": {
            "enabled": true,
            "authenticationType": 1
          }
        },
        "switches": [
          {
            "name": "Cluster External",
            "type": "external",
            "adapter": "Contoso 25GbE Server Adapter"
          }
        ],
        "machines": [
          {
            "name": "app01",
            "state": "running",
            "generation": 2,
            "memoryMB": 8192,
            "processors": 2,
            "guestOS": "Windows Server 2016 Standard",
            "disks": [
              {
                "path": "C:\\ClusterStorage\\Volume1\\app01\\app01.vhdx",
                "size": 64424509440
              }
            ],
            "adapters": [
              {
                "switch": "Cluster External"
              }
            ]
          },
          {
            "name": "app03",
            "state": "off",
            "generation": 2,
            "memoryMB": 4096,
            "processors": 2,
            "guestOS": "Windows Server 2016 Standard",
            "disks": [
              {
                "path": "C:\\ClusterStorage\\Volume1\\app03\\app03.vhdx",
                "size": 64424509440
              }
            ],
            "adapters": [
              {
                "switch": "Cluster External"
              }
            ]
          }
        ]
      }
    },
    {
      "name": "HVC02",
      "eventLogs": [
        { "name": "Application", "arrivalMs": 45000, "types": [3, 3, 2, 3, 1],
          "records": [
            { "type": 3, "source": "SecurityCenter", "eventId": 1073741839, "message": "The Windows Security Center service has started.", "time": "2026-12-01T06:31:10" },
            { "type": 2, "source": "VSS", "eventId": 8224, "message": "The VSS service is shutting down due to idle timeout.", "time": "2026-12-01T06:45:00" }
          ] },
        { "name": "System", "maxFileSize": 1118208, "arrivalMs": 25000, "types": [3, 2, 3, 3, 1, 3],
          "records": [
            { "type": 3, "source": "Microsoft-Windows-Kernel-General", "eventId": 12, "message": "The operating system started.", "time": "2026-12-01T06:30:05" },
            { "type": 3, "source": "Service Control Manager", "eventId": 7036, "message": "The Hyper-V Virtual Machine Management service entered the running state.", "time": "2026-12-01T06:30:40" },
            { "type": 1, "source": "Microsoft-Windows-Time-Service", "eventId": 2147483684, "message": "The time service has not synchronized the system time.", "time": "2026-12-01T06:32:00" }
          ] },
        { "name": "Security", "arrivalMs": 20000, "types": [4, 4, 4, 5],
          "records": [
            { "type": 4, "source": "Microsoft-Windows-Security-Auditing", "eventId": 4624, "message": "An account was successfully logged on.", "time": "2026-12-01T06:33:00" }
          ] }
      ],
      "domain": "orrin.test",
      "trustsConsoleUser": true,
      "accounts": [
        {
          "user": "ORRIN\\Administrator",
          "password": "Passw0rd!"
        }
      ],
      "os": {
        "caption": "Microsoft Windows Server 2016 Datacenter",
        "version": "10.0.14393",
        "bootTime": "2026-12-10T05:45:00"
      },
      "hardware": {
        "memoryMB": 262144,
        "processors": 2,
        "coresPerProcessor": 12,
        "threadsPerCore": 2,
        "loadPercent": 22
      },
      "adapters": [
        {
          "description": "Contoso 25GbE Server Adapter",
          "mac": "00:15:5D:0A:00:42",
          "ip": [
            "10.0.0.22"
          ],
          "subnet": [
            "255.255.255.0"
          ],
          "gateway": [
            "10.0.0.1"
          ],
          "dnsDomain": "orrin.test",
          "searchOrder": [
            "orrin.test"
          ],
          "dnsServers": [
            "10.0.0.2"
          ]
        }
      ],
      "directories": [
        "C:\\ClusterStorage\\Volume1"
      ],
      "virtualization": {
        "services": {
          "defaultExternalDataRoot": "C:\\ClusterStorage\\Volume1",
          "defaultVirtualHardDiskPath": "C:\\ClusterStorage\\Volume1",
          "migration": {
            "enabled": true,
            "authenticationType": 1
          },
          "replication": {
            "recoveryServerEnabled": true,
            "defaultStorageLocation": "C:\\Replica",
            "authorizations": [
              {
                "primaryHost": "HV01.orrin.test",
                "storageLocation": "C:\\Replica"
              }
            ]
          }
        },
        "switches": [
          {
            "name": "Cluster External",
            "type": "external",
            "adapter": "Contoso 25GbE Server Adapter"
          }
        ],
        "machines": [
          {
            "name": "app02",
            "state": "running",
            "generation": 2,
            "memoryMB": 8192,
            "processors": 2,
            "guestOS": "Windows Server 2016 Standard",
            "disks": [
              {
                "path": "C:\\ClusterStorage\\Volume1\\app02\\app02.vhdx",
                "size": 64424509440
              }
            ],
            "adapters": [
              {
                "switch": "Cluster External"
              }
            ]
          },
          {
            "name": "scratch01",
            "state": "running",
            "generation": 2,
            "memoryMB": 2048,
            "processors": 2,
            "guestOS": "Windows Server 2016 Standard",
            "disks": [
              {
                "path": "C:\\ClusterStorage\\Volume1\\scratch01\\scratch01.vhdx",
                "size": 64424509440
              }
            ],
            "adapters": [
              {
                "switch": "Cluster External"
              }
            ]
          },
          {
            "name": "crm01",
            "id": "3E9A51C4-7B2D-4F86-A0C1-5D8E2B7F9A63",
            "generation": 2,
            "state": "off",
            "memoryMB": 4096,
            "processors": 2,
            "guestOS": "Windows Server 2016 Standard",
            "dataRoot": "C:\\Replica\\crm01",
            "disks": [
              {
                "path": "C:\\Replica\\crm01\\crm01.vhdx",
                "size": 42949672960
              }
            ],
            "adapters": [
              {
                "switch": "Cluster External"
              }
            ],
            "replication": {
              "mode": "replica",
              "state": "replicating",
              "health": "normal",
              "partner": "HV01.orrin.test",
              "lastReplication": "2026-12-01T06:25:00",
              "recoveryPoints": [
                {
                  "name": "crm01 - Standard Replica - (12/1/2026 - 5:25:00 AM)",
                  "created": "2026-12-01T05:25:00"
                },
                {
                  "name": "crm01 - Standard Replica - (12/1/2026 - 6:25:00 AM)",
                  "created": "2026-12-01T06:25:00"
                }
              ]
            }
          }
        ]
      }
    }
  ],
  "clusters": [
    {
      "name": "HVCL01",
      "domain": "orrin.test",
      "aliases": [
        "10.0.0.20"
      ],
      "nodes": [
        "HVC01",
        "HVC02"
      ],
      "sharedVolumes": [
        "C:\\ClusterStorage\\Volume1"
      ],
      "groups": [
        { "name": "Cluster Group", "owner": "HVC01", "type": 1 },
        { "name": "Available Storage", "owner": "HVC02", "type": 2 },
        { "name": "app01", "owner": "HVC01", "type": 111 },
        { "name": "app02", "owner": "HVC02", "type": 111 },
        { "name": "app03", "owner": "HVC01", "type": 111, "state": 1 }
      ],
      "resources": [
        { "name": "Cluster Name", "type": "Network Name", "group": "Cluster Group", "coreResource": true },
        { "name": "Cluster IP Address", "type": "IP Address", "group": "Cluster Group", "coreResource": true },
        { "name": "Cluster Disk 1", "type": "Physical Disk", "group": "Available Storage" },
        { "name": "Virtual Machine app01", "type": "Virtual Machine", "group": "app01" },
        { "name": "Virtual Machine app02", "type": "Virtual Machine", "group": "app02" },
        { "name": "Virtual Machine app03", "type": "Virtual Machine", "group": "app03", "state": 3 }
      ]
    }
  ]
})json");
}

}  // namespace hostsim
