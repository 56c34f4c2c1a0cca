// Test helpers for code that needs a database: a private database per fixture
// on SQLite (a file made in a temporary folder) or on the PostgreSQL test cluster
// named by OV_TEST_PG (a database created for the fixture, with the C locale,
// and dropped after),
// and a PostgreSQL server of the test's own that it may stop and start.
//
// Constructors raise std::runtime_error when the database cannot be set up -
// also when OV_TEST_PG is not set: a PostgreSQL test must fail, not pass
// silently, when its server is missing.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/text/ovText.h"
#include "platform/ovDatabase.h"
#include "support/ovTempFolder.h"

namespace ov::test {

enum class TestEngine { SQLite, PostgreSQL };

// "SQLite" or "PostgreSQL", for test names.
const char* TestEngineName(TestEngine engine);

// Makes the SQLite database File, as setup does (opening one never makes
// it); a file that is there is kept. Raises DbError.
void CreateSqliteDatabase(const std::string& file);

class TestDatabase {
 public:
  explicit TestDatabase(TestEngine engine);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  TestEngine Engine() const { return FEngine; }
  // The OLE DB style string of ovADO.h ("Provider=SQLite;Data Source=..." or
  // "Provider=PostgreSQL;...").
  std::string ConnectionString() const;
  String ConnectionStringW() const;
  // A connection of the data-access layer, for preparing and checking rows.
  std::unique_ptr<ov::platform::DbConnection> Connect() const;
  // Creates the configuration table Table with its indexes.
  void ApplyConfigurationSchema(const std::string& table = "ov_configuration") const;
  // A folder of the fixture's own (the SQLite file lies in it).
  const std::string& Folder() const { return FFolder.Path(); }

 private:
  TestEngine FEngine;
  TempFolder FFolder;
  std::string FDatabase;  // PostgreSQL: the database made for the fixture
  std::string FHost, FPort, FUser, FPassword;
};

// A throwaway PostgreSQL cluster on a loopback port of its own, made with
// initdb (as the postgres user when running as root) and started at once.
// Stop and Start keep the port, so clients can reconnect.
class PrivatePostgresCluster {
 public:
  PrivatePostgresCluster();
  ~PrivatePostgresCluster();  // stops the server and removes its folder
  PrivatePostgresCluster(const PrivatePostgresCluster&) = delete;
  PrivatePostgresCluster& operator=(const PrivatePostgresCluster&) = delete;

  void Start();
  // An immediate stop: clients lose their connections. A paused server is
  // resumed first.
  void Stop();
  bool Running() const { return FRunning; }
  int Port() const { return FPort; }
  // The OLE DB style string for Database.
  std::string ConnectionString(const std::string& database = "postgres") const;

  // SIGSTOP for the server and every process it has started, as on a frozen
  // host: the kernel still takes and acknowledges connections, and nothing
  // answers. Returns once every one of them shows stopped; raises
  // std::runtime_error (after resuming them) when they do not within a
  // minute. Resume sends SIGCONT to them all.
  void Pause();
  void Resume();

 private:
  std::string FBin;
  TempFolder FFolder;
  int FPort = 0;
  bool FRunning = false;
  std::vector<pid_t> FPaused;  // the postmaster first
};

}  // namespace ov::test
