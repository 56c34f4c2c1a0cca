// TovServiceRegistry, the family's list of services in the configuration tree
// ("/orven/Software/orven quentar daemon/Services"): each server publishes
// there, for its instance, the token callers must present, its process id,
// port, URL and whether it is ready.
//
// These are methods of the repository object, kept here so that the
// configuration store needs no runtime layer: each takes that object first
// and otherwise the names and arguments of the repository's methods.
//
// Every operation lists the services with GetChildNodes creating the list
// node, reads values without writing defaults (unless its comment says so)
// and writes with SetConfigValue. Program names are compared by their base
// name without folder and extension, ignoring case, so "C:\x\OVKELSRV.EXE"
// names the running "ovkelsrv". Service nodes are served in listing order.
//
// Errors follow the repository object: with its RaiseExceptions set a
// database failure raises to the caller; otherwise its text stays in the
// object's Message and the operation goes on with the default or empty
// result. A stored value that cannot be read as its kind counts as its
// default. TovOrven::GetClusterNode raises for a "ClusterNode" registry
// value that is no whole number. No lock of their own: every statement holds
// the repository's lock; any thread may call them.
#pragma once

#include "base/text/ovText.h"
#include "base/text/ovTypes.h"
#include "config/ovConfigManager.h"
#include "runtime/ovConsoleTools.h"

class TovServiceRegistry {
 public:
  TovServiceRegistry() = delete;

  // The list node of the services.
  static constexpr StringView kServicesKey = u"/orven/Software/orven quentar daemon/Services";

  // Publishes this instance at "Cluster/Node <n>/Instance <InstanceId>" of
  // every service node that names this program, or else whose "RootPort"
  // plus InstanceId is InstancePort: "InstanceToken" and "InstanceHandle"
  // (the process id); with InstancePort above 0 and "ManualServiceUrlConfig"
  // off also "InstancePort" and "InstanceUrl" ("http://" or, with TLS on,
  // "https://", the machine's DNS name, ":" and the port). A node matched by
  // its port alone is served all the same, with a warning on Console (may be
  // null). True when at least one node matched.
  static bool PublishInstanceToken(TovConfigManager& Config, const TIdType& Token, int InstanceId, int InstancePort,
                                   TovConsoleTools* Console = nullptr);
  // Sets "InstanceReady" at this instance's entry of the first service node
  // that names this program (the port rule does not apply). False, and
  // nothing written, when none does.
  static bool PublishReadyState(TovConfigManager& Config, int InstanceId);
  // Marks every instance of every active service on ClusterNode not ready
  // (for node 0 first copying the service's "Instances" to its "Cluster/Node
  // 0" entry with "NodeId" 0), provided the central server's entry of the
  // node's "NodeId" is active. Always true.
  static bool ResetReadyStates(TovConfigManager& Config, int ClusterNode);
  // The walk of ResetReadyStates without writing: the number of instances
  // that have a token and are not ready. 0 when the list cannot be read.
  static int CheckReadyStates(TovConfigManager& Config, int ClusterNode);
  // The base URL of a family service's instance: for the central server its
  // cluster entry's "InstanceUrl" (default "http://localhost:4040") as
  // stored; for another kind the "InstanceUrl" of the first service node
  // naming its program, with a "/" at its end. When that is empty,
  // "http(s)://localhost:<default port>/" for a kind with a default port.
  static String GetServiceUrl(TovConfigManager& Config, TovQuentarService Service, int ClusterNode,
                              int InstanceId);
  // The instance token of a family service's instance: for the central
  // server its cluster entry's "InstanceToken" (written empty when missing),
  // else that of the first service node naming its program; "" otherwise.
  static String GetServiceToken(TovConfigManager& Config, TovQuentarService Service, int ClusterNode,
                                int InstanceId);
  // Asks the central server (GetServiceUrl of ovESVC_QUENTAR, cluster node 0,
  // instance 0) to report ChangeEvent to the instance with InstanceToken.
  // True when it answers 200; false otherwise, with the reason of a failed
  // call in Config's Message. Raises nothing.
  static bool RegisterServiceToChangeEvent(TovConfigManager& Config, StringView ChangeEvent,
                                           StringView InstanceToken);
};
