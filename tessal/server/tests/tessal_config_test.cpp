/*
 * Checks the configuration model Conf: its defaults, reading and writing INI files, merging, reset
 * and the lookups built on it. The loading tests write a file into the scratch folder, load it and
 * compare members; kFullFile serves load, reset, login and save, with Describe comparing whole
 * models as text. Absent keys keep what the object held before, so a test that needs defaults
 * starts with a new Conf. The server build switch, the heap limits function, the module path and
 * one environment variable belong to the process, and the fixture clears them after each test.
 */
#include "tessal/server/tessal_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/base/env.h"
#include "tessal/base/helpers.h"
#include "tessal/engine/control_file.h"
#include "tessal/server/tests/server_test_util.h"

namespace {

using server_test::Narrow;
using server_test::ScratchDirTest;
using server_test::TraceCapture;

// Every member as text, to compare two models.
std::string Describe(const Conf& c) {
  // m_bLoaded and the section behind GetIISPropSection are not part of the text; the tests check
  // those two separately.
  std::wostringstream o;
  o << c.m_sInstanceName << '|' << c.m_sBackend << '|' << c.m_sCacheDirectory << '|'
    << c.m_nSmallSampleSize << '|' << c.m_nSmallSamplePremake << '|' << c.m_nMediumSampleSize
    << '|' << c.m_nMediumSamplePremake << '|' << c.m_nLargeSampleSize << '|'
    << c.m_nLargeSamplePremake << '|' << c.m_nHeapAllocMaxCount << '|'
    << c.m_nDefaultNumberOfNetworkListeners << '|' << c.m_nTestNumber << '|'
    << c.m_nDebugRandomFail << '|' << c.m_bClientlessTestMode << c.m_bServerBuiltInClient
    << c.m_bUseMMHeap << '|' << c.m_nPageFileLimitInMB << '|' << c.m_bIPPForJ2K
    << c.m_bAsyncInitResolverCache << c.m_bRecycleOnFatalEvents << '|'
    << c.m_nWatchdogTimeoutSeconds << '|' << c.m_sIISWebSite << '|' << c.m_nCleanupDays << '|'
    << c.m_nMaxFileSizeKB << '|' << c.m_nLogLevel << '|' << c.m_nQueueLength << '|'
    << c.m_sIdleTimeout << '|' << c.m_nMaxProcesses << '|' << c.m_sAutoStart << '|'
    << c.m_sLoadUserProfile << '|' << c.m_sPingingEnabled << '|' << c.m_sPingInterval << '|'
    << c.m_sPingResponseTime << '|' << c.m_sShutdownTimeLimit << '|' << c.m_sStartupTimeLimit
    << '|' << c.m_sRapidFailProtection << '|' << c.m_nPrivateMemory << '|' << c.m_sRestartTime
    << '|' << c.m_nRestartRequests << '|' << c.m_nRestartMemory << '|'
    << c.m_sOrphanWorkerProcess << '|' << c.m_sLogEventOnRecycle << '|' << c.m_sRestartSchedule
    << '|' << c.m_nBandwidthThresholdLow << '|' << c.m_nBandwidthThresholdHigh << '|'
    << c.m_nSpeedTestPacketSize << '|' << c.m_nSpeedTestPacketCount << "\n";
  // Lists take one line per entry, so a changed order of endpoints or nodes shows as a difference
  // too.
  for (const auto& e : c.m_vNetworkEndpoints) o << "EP " << e.m_sTessalhostIP << ':' << e.m_nTessalGraphPort << "\n";
  for (const auto& n : c.m_vNodes) {
    // Logins are included, so a password lost or altered on the way through a file makes two
    // models differ.
    o << "NODE " << n.m_sName << '|' << n.m_sIPAddress << '|' << n.m_sUserName << '|'
      << n.m_sPassword << '|' << n.m_bServesRk << n.m_bServesQPACS << '|' << n.m_nFlags << "\n";
    for (const auto& r : n.m_vRkConfigs)
      o << " RK " << r.m_bServesRk << '|' << r.m_sRkArchiveName << '|' << r.m_bRkDirect << '|'
        << r.m_nConnectionPoolSize << '|' << r.m_nConnectionPreMake << '|' << r.m_sAPIUser << '|'
        << r.m_sAPIPassword << '|' << r.m_bUseWinAuthentication << '|' << r.m_sWinUser << '|'
        << r.m_sDBUser << '|' << r.m_sDBPassword << "\n";
    for (const auto& q : n.m_vQPACSConfigs)
      o << " QP " << q.m_bServesQPACS << '|' << q.m_sDBUser << '|' << q.m_sDBPassword << '|'
        << q.m_nQPACSPort << '|' << q.m_sQPACSDB << '|' << q.m_nConnectionPoolSize << '|'
        << q.m_nConnectionPreMake << "\n";
  }
  return Narrow(o.str());
}

// A file with a value other than the default for every key; section names in mixed case.
const char kFullFile[] =
    "[BuiltMode]\n"
    "ClientlessTestMode=yes\n"
    "ServerBuiltInClient=1\n"
    "[TESSALCONFIG]\n"
    "Instance Name=Main\n"
    "X-Orpheon-Backend=be-7\n"
    "CacheDirectory=/srv/cache\n"
    "SmallSampleSize=4096\n"
    "SmallSamplePremake=10\n"
    "MediumSampleSize=8192\n"
    "MediumSamplePremake=11\n"
    "LargeSampleSize=131072\n"
    "LargeSamplePremake=12\n"
    "HeapAllocMaxCount=-1\n"
    "DefaultNumberOfNetworkListeners=9\n"
    "TestNumber=4\n"
    "DebugRandomFail=RANDOM_FAIL_PARSE|RANDOM_FAIL_PIXEL_WALK\n"
    "UseMMHeap=true\n"
    "PageFileLimitInMB=512\n"
    "IPPForJ2K=1\n"
    "AsyncInitResolverCache=0\n"
    "RecycleOnFatalEvents=no\n"
    "WatchdogTimeoutSeconds=45\n"
    "IISWebSite=Default Web Site\n"
    "[logging]\n"
    "CleanupDays=7\n"
    "MaxFileSizeKB=4294967297\n"
    "LogLevel=3\n"
    "[SPEED_TEST_PARAMETERS]\n"
    "Bandwidth_Threshold_Low=1\n"
    "Bandwidth_Threshold_High=2\n"
    "SpeedTestPacketSize=3\n"
    "SpeedTestPacketCount=4\n"
    "[IIS_APPPOOL]\n"
    "queueLength=100\n"
    "processModel.idleTimeout=00:10:00\n"
    "processModel.maxProcesses=2\n"
    "autoStart=false\n"
    "processModel.loadUserProfile=true\n"
    "processModel.pingingEnabled=false\n"
    "processModel.pingInterval=00:02:00\n"
    "processModel.pingResponseTime=00:02:30\n"
    "processModel.shutdownTimeLimit=00:03:30\n"
    "processModel.startupTimeLimit=00:04:30\n"
    "failure.rapidFailProtection=true\n"
    "recycling.periodicRestart.privateMemory=18446744073709551615\n"
    "recycling.periodicRestart.time=12:00:00\n"
    "recycling.periodicRestart.requests=77\n"
    "recycling.periodicRestart.memory=5000000000\n"
    "failure.orphanWorkerProcess=true\n"
    "recycling.logEventOnRecycle=Time\n"
    "recycling.periodicRestart.schedule=03:00:00\n"
    "someUnknownKey=kept\n"
    "[TESSALNETWORKCONFIG#1]\n"
    "TessalhostIP=10.0.0.1\n"
    "TessalGraphPort=70000\n"
    "[TESSALNETWORKCONFIG#2]\n"
    "TessalhostIP=10.0.0.2\n"
    "[NODE#1]\n"
    "Name=Archive\n"
    "IPAddress=Arch1.Example\n"
    "UserName=svc\n"
    "Password=n0de-secret\n"
    "MountUNC=1\n"
    "TranslateIP=1\n"
    "[NODE#1#RKCONFIG#1]\n"
    "RkArchiveName=RK1\n"
    "ConnectionPoolSize=8\n"
    "RkDirect=0\n"
    "APIUser=api\n"
    "APIPassword=api-secret\n"
    "UseWinAuthentication=1\n"
    "WinUser=win\n"
    "DBUser=db\n"
    "DBPassword=db-secret\n"
    "[NODE#1#RKCONFIG#2]\n"
    "ServesRk=0\n"
    "[NODE#1#QPACSCONFIG#1]\n"
    "DBUser=q\n"
    "DBPassword=q-secret\n"
    "QPACSPort=1433\n"
    "QPACSDB=qdb\n"
    "ConnectionPoolSize=3\n"
    "ConnectionPreMake=1\n"
    "[NODE#2]\n"
    "IPAddress=10.1.1.1\n";

// Gives each test a scratch folder and the process-wide settings of Conf in a known state. A test
// may change those settings freely, because TearDown also runs after a failed ASSERT.
class ConfTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Load looks at this variable, so a value inherited from the environment of the test run would
    // change m_bServerBuiltInClient.
    plat::UnsetEnv(L"ZOR_BUILT_IN_TESSAL");
    Conf::SetServerBuild(false);
  }
  void TearDown() override {
    Conf::SetServerBuild(false);
    // Takes out a function that a test installed, so that loads in later tests do not write to its
    // counters.
    Conf::SetHeapLimitsFunction(nullptr);
    TslSetModulePath(nullptr);
    plat::UnsetEnv(L"ZOR_BUILT_IN_TESSAL");
    ScratchDirTest::TearDown();
  }
};

// Pins the values an object has before any load. They matter beyond the constructor: a key missing
// from the first file loaded leaves them standing, and OnReset returns to them except for the
// instance name and the web site.
TEST_F(ConfTest, DefaultsOfEveryKey) {
  Conf c;
  EXPECT_EQ(c.m_sInstanceName, L"");
  EXPECT_EQ(c.m_sBackend, L"");
  EXPECT_EQ(c.m_sCacheDirectory, L"c:\\TessalTemp\\Cache");
  EXPECT_EQ(c.m_nSmallSampleSize, 16384);
  EXPECT_EQ(c.m_nSmallSamplePremake, 50000);
  EXPECT_EQ(c.m_nMediumSampleSize, 32768);
  EXPECT_EQ(c.m_nMediumSamplePremake, 0);
  EXPECT_EQ(c.m_nLargeSampleSize, 65536);
  EXPECT_EQ(c.m_nLargeSamplePremake, 0);
  EXPECT_EQ(c.m_nHeapAllocMaxCount, 65536);
  EXPECT_EQ(c.m_nDefaultNumberOfNetworkListeners, 5);
  EXPECT_EQ(c.m_nTestNumber, 0);
  EXPECT_EQ(c.m_nDebugRandomFail, 0u);
  EXPECT_FALSE(c.m_bClientlessTestMode);
  EXPECT_FALSE(c.m_bServerBuiltInClient);
  EXPECT_FALSE(c.m_bUseMMHeap);
  EXPECT_EQ(c.m_nPageFileLimitInMB, 2048);
  EXPECT_FALSE(c.m_bIPPForJ2K);
  EXPECT_FALSE(c.m_bUseHttpClientChannel.load());
  EXPECT_TRUE(c.m_bAsyncInitResolverCache);
  EXPECT_TRUE(c.m_bRecycleOnFatalEvents);
  EXPECT_EQ(c.m_nWatchdogTimeoutSeconds, 120);
  EXPECT_EQ(c.m_sIISWebSite, L"");
  EXPECT_TRUE(c.m_vNetworkEndpoints.empty());
  EXPECT_TRUE(c.m_vNodes.empty());
  EXPECT_EQ(c.m_nCleanupDays, 30);
  EXPECT_EQ(c.m_nMaxFileSizeKB, 16384);
  EXPECT_EQ(c.m_nLogLevel, 2);
  EXPECT_EQ(c.m_nBandwidthThresholdLow, 8000);
  EXPECT_EQ(c.m_nBandwidthThresholdHigh, 100000);
  EXPECT_EQ(c.m_nSpeedTestPacketSize, 32768);
  EXPECT_EQ(c.m_nSpeedTestPacketCount, 200);
  EXPECT_EQ(c.m_nQueueLength, 50000);
  EXPECT_EQ(c.m_sIdleTimeout, L"00:30:00");
  EXPECT_EQ(c.m_nMaxProcesses, 1);
  EXPECT_EQ(c.m_sAutoStart, L"true");
  EXPECT_EQ(c.m_sLoadUserProfile, L"false");
  EXPECT_EQ(c.m_sPingingEnabled, L"true");
  EXPECT_EQ(c.m_sPingInterval, L"00:01:00");
  EXPECT_EQ(c.m_sPingResponseTime, L"00:01:30");
  EXPECT_EQ(c.m_sShutdownTimeLimit, L"00:01:30");
  EXPECT_EQ(c.m_sStartupTimeLimit, L"00:01:30");
  EXPECT_EQ(c.m_sRapidFailProtection, L"false");
  EXPECT_EQ(c.m_nPrivateMemory, 0u);
  EXPECT_EQ(c.m_sRestartTime, L"24:00:00");
  EXPECT_EQ(c.m_nRestartRequests, 0);
  EXPECT_EQ(c.m_nRestartMemory, 0u);
  EXPECT_EQ(c.m_sOrphanWorkerProcess, L"false");
  EXPECT_EQ(c.m_sLogEventOnRecycle, L"IsapiUnhealthy,OnDemand,PrivateMemory,Memory,Time,Requests");
  EXPECT_EQ(c.m_sRestartSchedule, L"");
  // The pool section does not exist until a load is tried; even a failed load by path builds one.
  EXPECT_EQ(c.GetIISPropSection(), nullptr);
  EXPECT_FALSE(c.m_bLoaded);

  // The nested types have defaults of their own, which apply to numbered sections that leave keys
  // out.
  Conf::SNode node;
  EXPECT_EQ(node.m_sName, L"New Node");
  EXPECT_EQ(node.m_nFlags, 0u);
  Conf::SRkConfig rk;
  EXPECT_TRUE(rk.m_bServesRk);
  EXPECT_TRUE(rk.m_bRkDirect);
  EXPECT_EQ(rk.m_nConnectionPoolSize, 5);
  EXPECT_EQ(rk.m_nConnectionPreMake, 5);
  EXPECT_FALSE(rk.m_bUseWinAuthentication);
  // The serving flag starts out false here but true in SRkConfig, so a section without that key
  // reads differently for the two kinds.
  Conf::SQPACSConfig qp;
  EXPECT_FALSE(qp.m_bServesQPACS);
  EXPECT_EQ(qp.m_nQPACSPort, 0);
  EXPECT_EQ(qp.m_nConnectionPoolSize, 5);
  EXPECT_EQ(qp.m_nConnectionPreMake, 5);
}

// Loads kFullFile, where the values differ from the defaults, so a key that is not read shows up
// as a default. The section names in the file are in mixed case and must still be found. Several
// values are chosen to go past the width of their member.
TEST_F(ConfTest, LoadsEveryKey) {
  Conf c;
  ASSERT_TRUE(c.Load(Write("TessalConfig.ini", kFullFile).c_str()));
  EXPECT_TRUE(c.m_bLoaded);
  EXPECT_TRUE(c.m_bClientlessTestMode);
  EXPECT_TRUE(c.m_bServerBuiltInClient);
  EXPECT_EQ(c.m_sInstanceName, L"Main");
  EXPECT_EQ(c.m_sBackend, L"be-7");
  EXPECT_EQ(c.m_sCacheDirectory, L"/srv/cache");
  EXPECT_EQ(c.m_nSmallSampleSize, 4096);
  EXPECT_EQ(c.m_nSmallSamplePremake, 10);
  EXPECT_EQ(c.m_nMediumSampleSize, 8192);
  EXPECT_EQ(c.m_nMediumSamplePremake, 11);
  EXPECT_EQ(c.m_nLargeSampleSize, 131072);
  EXPECT_EQ(c.m_nLargeSamplePremake, 12);
  // A negative count is stored as it stands; it is the handing on of heap limits that leaves it
  // out.
  EXPECT_EQ(c.m_nHeapAllocMaxCount, -1);
  EXPECT_EQ(c.m_nDefaultNumberOfNetworkListeners, 9);
  EXPECT_EQ(c.m_nTestNumber, 4);
  EXPECT_EQ(c.m_nDebugRandomFail, Conf::RANDOM_FAIL_PARSE | Conf::RANDOM_FAIL_PIXEL_WALK);
  EXPECT_TRUE(c.m_bUseMMHeap);  // a load by path keeps it
  EXPECT_EQ(c.m_nPageFileLimitInMB, 512);
  EXPECT_TRUE(c.m_bIPPForJ2K);
  EXPECT_FALSE(c.m_bAsyncInitResolverCache);
  EXPECT_FALSE(c.m_bRecycleOnFatalEvents);
  EXPECT_EQ(c.m_nWatchdogTimeoutSeconds, 45);
  EXPECT_EQ(c.m_sIISWebSite, L"Default Web Site");
  EXPECT_EQ(c.m_nCleanupDays, 7);
  // 4294967297 is 2^32 + 1, so the low 32 bits hold 1.
  EXPECT_EQ(c.m_nMaxFileSizeKB, 1);  // unsigned 64-bit kept in 32 bits
  EXPECT_EQ(c.m_nLogLevel, 3);
  EXPECT_EQ(c.m_nBandwidthThresholdLow, 1);
  EXPECT_EQ(c.m_nBandwidthThresholdHigh, 2);
  EXPECT_EQ(c.m_nSpeedTestPacketSize, 3);
  EXPECT_EQ(c.m_nSpeedTestPacketCount, 4);
  EXPECT_EQ(c.m_nQueueLength, 100);
  EXPECT_EQ(c.m_sIdleTimeout, L"00:10:00");
  EXPECT_EQ(c.m_nMaxProcesses, 2);
  EXPECT_EQ(c.m_sAutoStart, L"false");
  EXPECT_EQ(c.m_sLoadUserProfile, L"true");
  EXPECT_EQ(c.m_sPingingEnabled, L"false");
  EXPECT_EQ(c.m_sPingInterval, L"00:02:00");
  EXPECT_EQ(c.m_sPingResponseTime, L"00:02:30");
  EXPECT_EQ(c.m_sShutdownTimeLimit, L"00:03:30");
  EXPECT_EQ(c.m_sStartupTimeLimit, L"00:04:30");
  EXPECT_EQ(c.m_sRapidFailProtection, L"true");
  // The largest unsigned 64-bit value, 2^64 - 1, must come through without turning negative or
  // being cut.
  EXPECT_EQ(c.m_nPrivateMemory, 18446744073709551615ull);
  EXPECT_EQ(c.m_sRestartTime, L"12:00:00");
  EXPECT_EQ(c.m_nRestartRequests, 77);
  // Above 2^32, so a 32-bit step anywhere in the reading would change it.
  EXPECT_EQ(c.m_nRestartMemory, 5000000000ull);
  EXPECT_EQ(c.m_sOrphanWorkerProcess, L"true");
  EXPECT_EQ(c.m_sLogEventOnRecycle, L"Time");
  EXPECT_EQ(c.m_sRestartSchedule, L"03:00:00");
  ASSERT_NE(c.GetIISPropSection(), nullptr);
  EXPECT_EQ(c.GetIISPropSection()->GetName(), L"IIS_APPPOOL");
  // A key without a member of its own stays in the section, which is how Save can write it back.
  EXPECT_EQ(c.GetIISPropSection()->GetString(L"someUnknownKey"), L"kept");

  ASSERT_EQ(c.m_vNetworkEndpoints.size(), 2u);
  EXPECT_EQ(c.m_vNetworkEndpoints[0].m_sTessalhostIP, L"10.0.0.1");
  // 70000 - 65536 = 4464; the port is cut to 16 bits and the load still succeeds.
  EXPECT_EQ(c.m_vNetworkEndpoints[0].m_nTessalGraphPort, 4464);  // 70000 in 16 bits
  // The second endpoint has no port key and gets 0.
  EXPECT_EQ(c.m_vNetworkEndpoints[1].m_nTessalGraphPort, 0);

  ASSERT_EQ(c.m_vNodes.size(), 2u);
  const Conf::SNode& n = c.m_vNodes[0];
  EXPECT_EQ(n.m_sName, L"Archive");
  EXPECT_EQ(n.m_sIPAddress, L"Arch1.Example");
  EXPECT_EQ(n.m_sUserName, L"svc");
  EXPECT_EQ(n.m_sPassword, L"n0de-secret");
  EXPECT_EQ(n.m_nFlags, Conf::NODE_MOUNT_UNC | Conf::NODE_TRANSLATE_IP);
  // The node's own section has no serving keys; the RKCONFIG and QPACSCONFIG sections below it
  // make both flags true. The second node has no such sections and keeps false.
  EXPECT_TRUE(n.m_bServesRk);
  EXPECT_TRUE(n.m_bServesQPACS);
  ASSERT_EQ(n.m_vRkConfigs.size(), 2u);
  const Conf::SRkConfig& rk = n.m_vRkConfigs[0];
  EXPECT_TRUE(rk.m_bServesRk);
  EXPECT_EQ(rk.m_sRkArchiveName, L"RK1");
  EXPECT_FALSE(rk.m_bRkDirect);
  EXPECT_EQ(rk.m_nConnectionPoolSize, 8);
  // Without a ConnectionPreMake key the count follows the pool size that was read, 8, and not the
  // default of 5. The QPACS section below has the key, so its 1 is kept beside a pool size of 3.
  EXPECT_EQ(rk.m_nConnectionPreMake, 8);  // the pool size when absent
  EXPECT_EQ(rk.m_sAPIUser, L"api");
  EXPECT_EQ(rk.m_sAPIPassword, L"api-secret");
  EXPECT_TRUE(rk.m_bUseWinAuthentication);
  EXPECT_EQ(rk.m_sWinUser, L"win");
  EXPECT_EQ(rk.m_sDBUser, L"db");
  EXPECT_EQ(rk.m_sDBPassword, L"db-secret");
  EXPECT_FALSE(n.m_vRkConfigs[1].m_bServesRk);
  // This section has neither pool key, so the default pool size of 5 serves for both.
  EXPECT_EQ(n.m_vRkConfigs[1].m_nConnectionPoolSize, 5);
  EXPECT_EQ(n.m_vRkConfigs[1].m_nConnectionPreMake, 5);
  ASSERT_EQ(n.m_vQPACSConfigs.size(), 1u);
  const Conf::SQPACSConfig& qp = n.m_vQPACSConfigs[0];
  EXPECT_FALSE(qp.m_bServesQPACS);  // no serves key, yet the node counts as serving QPACS
  EXPECT_EQ(qp.m_sDBUser, L"q");
  EXPECT_EQ(qp.m_sDBPassword, L"q-secret");
  EXPECT_EQ(qp.m_nQPACSPort, 1433);
  EXPECT_EQ(qp.m_sQPACSDB, L"qdb");
  EXPECT_EQ(qp.m_nConnectionPoolSize, 3);
  EXPECT_EQ(qp.m_nConnectionPreMake, 1);
  // The section has an address but no Name key, so the default name stands. In the server build
  // the same case gives an empty name.
  EXPECT_EQ(c.m_vNodes[1].m_sName, L"New Node");
  EXPECT_FALSE(c.m_vNodes[1].m_bServesRk);
  EXPECT_FALSE(c.m_vNodes[1].m_bServesQPACS);
}

// Numbered sections are looked up by counting from 1, not by their order in the file, and the
// count stops at the first number that is missing. The same rule holds for the sections below a
// node.
TEST_F(ConfTest, NumberedSectionsStartAtOneAndEndAtTheFirstGap) {
  Conf c;
  ASSERT_TRUE(c.Load(Write("a.ini",
                           "[NODE#2]\nName=second\n[TESSALNETWORKCONFIG#2]\nTessalhostIP=x\n"
                           "[NODE#1]\n[NODE#1#RKCONFIG#2]\n[NODE#1#QPACSCONFIG#2]\n")
                         .c_str()));
  // NODE#2 stands before NODE#1 in the file and both are found, while the lone endpoint section
  // with number 2 is not reached.
  ASSERT_EQ(c.m_vNodes.size(), 2u);
  EXPECT_TRUE(c.m_vNetworkEndpoints.empty());
  EXPECT_TRUE(c.m_vNodes[0].m_vRkConfigs.empty());
  // A sub-section beyond the gap does not count, so the node does not serve either kind.
  EXPECT_FALSE(c.m_vNodes[0].m_bServesRk);
  EXPECT_FALSE(c.m_vNodes[0].m_bServesQPACS);

  // Loaded into the same object on purpose: single values survive a reload when their key is
  // absent, but the two nodes of the first file must go.
  ASSERT_TRUE(c.Load(Write("b.ini", "[NODE#2]\nName=only\n").c_str()));
  EXPECT_TRUE(c.m_vNodes.empty());  // the lists are rebuilt on every load
}

TEST_F(ConfTest, RandomFailNames) {
  // Spaces around a name and its case do not matter, and an unknown name adds no bit: the two
  // known names give 0x84.
  EXPECT_EQ(Conf::ParseRandomFail(L"  random_fail_parse |RANDOM_FAIL_DELIVER|bogus"), 0x84u);
  EXPECT_EQ(Conf::ParseRandomFail(L""), 0u);
  // One name is the beginning of the other, so whole names have to be compared; a prefix match
  // would mix up 0x200 and 0x400.
  EXPECT_EQ(Conf::ParseRandomFail(L"RANDOM_FAIL_PIXEL_WALK_ALL"), 0x200u);
  EXPECT_EQ(Conf::ParseRandomFail(L"RANDOM_FAIL_PIXEL_WALK"), 0x400u);
  // All 32 bits are set, and bits without a name leave no text or empty part between the bars.
  const std::wstring all = Conf::RandomFailText(0xFFFFFFFFu);
  EXPECT_EQ(all,
            L"RANDOM_FAIL_PATH_RESOLVE|RANDOM_FAIL_PARSE|RANDOM_FAIL_COMPRESS|"
            L"RANDOM_FAIL_DECOMPRESS|RANDOM_FAIL_FILE_OPEN|RANDOM_FAIL_FILE_READ|"
            L"RANDOM_FAIL_DELIVER|RANDOM_FAIL_NETWORK_DATA_READ|RANDOM_FAIL_PIXEL_WALK_ALL|"
            L"RANDOM_FAIL_PIXEL_WALK");
  // The ten names cover 0x7FF less 0x2, which gives 0x7FD.
  EXPECT_EQ(Conf::ParseRandomFail(all), 0x7FDu);  // bit 0x2 has no name
}

// Two different cases: a key missing from a readable file leaves its member as it was, and a file
// that cannot be read leaves the whole model as it was.
TEST_F(ConfTest, AbsentKeysKeepEarlierValuesAndUnreadableFilesChangeNothing) {
  Conf c;
  // LogLevel stands in both sections, and the value under [LOGGING] is the one that must win.
  const std::wstring path = Write("a.ini", "[TESSALCONFIG]\nTestNumber=7\nLogLevel=1\n[LOGGING]\nLogLevel=3\n");
  ASSERT_TRUE(c.Load(path.c_str()));
  EXPECT_EQ(c.m_nTestNumber, 7);
  EXPECT_EQ(c.m_nLogLevel, 3);
  Write("a.ini", "[TESSALCONFIG]\nSmallSampleSize=abc\n");
  ASSERT_TRUE(c.Load(path.c_str()));
  EXPECT_EQ(c.m_nTestNumber, 7);
  // The key is present, so the text "abc" replaces the 16384 held before; it does not fall back to
  // the default.
  EXPECT_EQ(c.m_nSmallSampleSize, 0);  // malformed reads as 0

  const std::string before = Describe(c);
  EXPECT_FALSE(c.Load(PathOf("missing.ini").c_str()));
  // The cast selects the overload that takes a path, as Load also has one that takes a bool.
  EXPECT_FALSE(c.Load(static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(Describe(c), before);
}

// After a failed load there is no section from a file, so one is made from the current members. A
// caller then finds the pool settings in the same form either way.
TEST_F(ConfTest, FailedLoadBuildsThePoolSectionFromTheMembers) {
  Conf c;
  // As a signed 64-bit number 2^64 - 1 is -1, and that is the text the section gets.
  c.m_nPrivateMemory = 18446744073709551615ull;
  EXPECT_FALSE(c.Load(PathOf("missing.ini").c_str()));
  const tsl::CBasicControlSection* s = c.GetIISPropSection();
  ASSERT_NE(s, nullptr);
  // One entry for each pool setting that has a member, with the order fixed: queueLength at index
  // 0 and the restart schedule at 17.
  ASSERT_EQ(s->GetCount(), 18u);
  EXPECT_EQ(s->GetKeyName(0), L"queueLength");
  EXPECT_EQ(s->GetValue(0), L"50000");
  EXPECT_EQ(s->GetString(L"recycling.periodicRestart.privateMemory"), L"-1");  // signed 64-bit
  EXPECT_EQ(s->GetKeyName(17), L"recycling.periodicRestart.schedule");
  // Drops the section and also puts the pool members back to their defaults, so the large private
  // memory limit becomes 0.
  c.ResetIISAppPool();
  EXPECT_EQ(c.GetIISPropSection(), nullptr);
  EXPECT_EQ(c.m_nPrivateMemory, 0u);
}

// Walks one object through Load(bool): missing file, first load, a call that finds it loaded, a
// forced reload, and a reload in the server build. The steps build on each other, so their order
// matters.
TEST_F(ConfTest, LoadOnDemandReadsTheFileBesideTheGrandparentFolder) {
  // A module in <dir>/A/B/C/ reads <dir>/A/Conf/TessalConfig.ini.
  std::filesystem::create_directories(dir_ / "A" / "B" / "C");
  // The module itself is not created; its path is all that is needed to work out the folder.
  TslSetModulePath(PathOf("A/B/C/engine.so").c_str());
  const std::wstring expected = PathOf("A/Conf/TessalConfig.ini");
  EXPECT_EQ(Conf::GetConfigFilePath(), expected);

  // The function passed below captures nothing and so can only write to statics. They are set to 0
  // by assignment because an initializer would run once, even if the test is repeated.
  static std::int64_t s_count;
  static std::int32_t s_size;
  s_count = 0;
  s_size = 0;
  Conf::SetHeapLimitsFunction([](std::int64_t count, std::int32_t size) {
    s_count = count;
    s_size = size;
  });

  Conf c;
  {
    // Each capture has a block of its own because the traced text is compared whole, and lines
    // from an earlier step would break the match.
    TraceCapture trace;
    EXPECT_FALSE(c.Load(false));
    // A failed load leaves the object unloaded, which is why the same call without force reads the
    // file once it exists.
    EXPECT_FALSE(c.m_bLoaded);
    EXPECT_EQ(TraceCapture::All(), L"Failed to load configuration file: " + expected + L"\n");
  }
  const std::wstring path = Write("A/Conf/TessalConfig.ini",
                                  "[TESSALCONFIG]\nUseMMHeap=1\nHeapAllocMaxCount=10\n"
                                  "SmallSampleSize=100\nTestNumber=1\n");
  {
    TraceCapture trace;
    // The file asks for 10 items of 100 bytes; both numbers go to the installed function and into
    // the trace, and the configured heap memory is their product, 1000.
    EXPECT_TRUE(c.Load(false));
    EXPECT_EQ(TraceCapture::All(),
              L"Heap alloc allowed: 10 items @ 100 bytes each (small alloc sample size)\n");
  }
  EXPECT_FALSE(c.m_bUseMMHeap);  // the viewer build never uses it
  EXPECT_EQ(s_count, 10);
  EXPECT_EQ(s_size, 100);
  EXPECT_EQ(c.GetConfiguredHeapMem(), 1000u);

  // Loaded: not read again unless forced; a key removed since keeps its value.
  Write("A/Conf/TessalConfig.ini", "[TESSALCONFIG]\nTestNumber=2\nHeapAllocMaxCount=-1\n");
  // Answers true without touching the file, so TestNumber is still 1 although the file now says 2.
  EXPECT_TRUE(c.Load(false));
  EXPECT_EQ(c.m_nTestNumber, 1);
  // Cleared so that the 0 expected after the reload proves that the function was not called, and
  // not merely that it got the old count.
  s_count = 0;
  {
    TraceCapture trace;
    EXPECT_TRUE(c.Load(true));
    EXPECT_TRUE(TraceCapture::Lines().empty());  // a negative limit is not handed on
  }
  EXPECT_EQ(c.m_nTestNumber, 2);
  // The new file has no SmallSampleSize, so the 100 from the first load stays even on a forced
  // reload.
  EXPECT_EQ(c.m_nSmallSampleSize, 100);
  EXPECT_EQ(s_count, 0);

  // The switch is read at load time, so the object made before it was set follows it on the next
  // load.
  Conf::SetServerBuild(true);
  Write("A/Conf/TessalConfig.ini", "[TESSALCONFIG]\nUseMMHeap=1\n");
  EXPECT_TRUE(c.Load(true));
  EXPECT_TRUE(c.m_bUseMMHeap);  // the server build keeps it
  (void)path;
}

// The server build skips AsyncInitResolverCache and TranslateIP even when the file has them: the
// first keeps its default of true, and of the two node flags only NODE_MOUNT_UNC is set.
TEST_F(ConfTest, ServerBuildReadsFewerKeys) {
  Conf::SetServerBuild(true);
  Conf c;
  ASSERT_TRUE(c.Load(Write("a.ini",
                           "[TESSALCONFIG]\nAsyncInitResolverCache=0\n"
                           "[NODE#1]\nTranslateIP=1\nMountUNC=1\n")
                         .c_str()));
  EXPECT_TRUE(c.m_bAsyncInitResolverCache);
  ASSERT_EQ(c.m_vNodes.size(), 1u);
  // No Name key here; the server build leaves the name empty instead of using New Node.
  EXPECT_EQ(c.m_vNodes[0].m_sName, L"");
  EXPECT_EQ(c.m_vNodes[0].m_nFlags, Conf::NODE_MOUNT_UNC);
}

// The variable is read as a leading number and switches on when that is above zero: " 12abc"
// counts as 12, "yes" as 0, and -3 stays off. It acts as a starting value that a
// ServerBuiltInClient key in the file overrides.
TEST_F(ConfTest, EnvironmentSwitchTurnsTheBuiltInServerOn) {
  struct Case {
    const wchar_t* value;  // null: not set
    const char* file;
    bool on;
  };
  const Case cases[] = {
      {L"1", "", true},
      {L"1", "[BUILTMODE]\nServerBuiltInClient=0\n", false},  // the file is read after
      {L"0", "", false},
      {L"yes", "", false},
      {L"-3", "", false},
      {L" 12abc", "", true},
      {nullptr, "[BUILTMODE]\nServerBuiltInClient=1\n", true},
  };
  for (const Case& k : cases) {
    // Names the value in a failure message, since the rows share the same check.
    SCOPED_TRACE(k.value ? Narrow(k.value) : "unset");
    if (k.value)
      plat::SetEnv(L"ZOR_BUILT_IN_TESSAL", k.value);
    else
      plat::UnsetEnv(L"ZOR_BUILT_IN_TESSAL");
    // A new object per row; a reused one would carry the flag over from the row before.
    Conf c;
    // The unrelated section keeps the file from being empty in the rows that add no text.
    ASSERT_TRUE(c.Load(Write("a.ini", std::string("[X]\n") + k.file).c_str()));
    EXPECT_EQ(c.m_bServerBuiltInClient, k.on);
  }
}

// OnReset is compared with a new object that is given just the two values meant to survive, so a
// member that is not reset shows up in the Describe text.
TEST_F(ConfTest, ResetRestoresDefaultsButNotNameOrSite) {
  Conf c;
  ASSERT_TRUE(c.Load(Write("a.ini", kFullFile).c_str()));
  c.m_bUseHttpClientChannel = true;
  c.OnReset();
  Conf fresh;
  fresh.m_sInstanceName = L"Main";
  fresh.m_sIISWebSite = L"Default Web Site";
  EXPECT_EQ(Describe(c), Describe(fresh));
  // The object counts as unloaded again, so a following Load(false) reads the file.
  EXPECT_FALSE(c.m_bLoaded);
  EXPECT_EQ(c.GetIISPropSection(), nullptr);
}

// Nodes are matched by their IPAddress text, which may be a host name, without regard to case.
TEST_F(ConfTest, LoginForNode) {
  Conf c;
  ASSERT_TRUE(c.Load(Write("a.ini", kFullFile).c_str()));
  // Filled with other values first, so the checks show that the call writes all three outputs.
  std::wstring user = L"x", password = L"y";
  std::uint32_t flags = 99;
  EXPECT_TRUE(c.GetLoginForNode(L"ARCH1.example", user, password, flags));
  EXPECT_EQ(user, L"svc");
  EXPECT_EQ(password, L"n0de-secret");
  // Both node flags, NODE_MOUNT_UNC and NODE_TRANSLATE_IP, together give 3.
  EXPECT_EQ(flags, 3u);
  // True means that the node was found, not that it has a login: this one returns an empty user
  // name and no flags.
  EXPECT_TRUE(c.GetLoginForNode(L"10.1.1.1", user, password, flags));
  EXPECT_EQ(user, L"");
  EXPECT_EQ(flags, 0u);
  // Set again, because the call before left the user name empty; now the empty results show that a
  // miss clears both texts.
  user = L"x";
  password = L"y";
  EXPECT_FALSE(c.GetLoginForNode(L"elsewhere", user, password, flags));
  EXPECT_EQ(user, L"");
  EXPECT_EQ(password, L"");
  EXPECT_FALSE(c.GetLoginForNode(nullptr, user, password, flags));
}

TEST_F(ConfTest, BackendIdentityOrLocalAddresses) {
  Conf c;
  c.m_sBackend = L"be-1";
  EXPECT_EQ(c.GetBackendIpsForDisplay(), L"be-1");
  c.m_sBackend.clear();
  // The addresses depend on the machine running the test, so the check is only that the
  // unspecified address is not listed.
  const std::wstring ips = c.GetBackendIpsForDisplay();
  EXPECT_EQ(ips.find(L"0.0.0.0"), std::wstring::npos);
}

// Saves a loaded model, looks at the file and its rights, then loads it into a second object.
// Values cut on the first load, such as port 4464, must come back unchanged.
TEST_F(ConfTest, SaveWritesWhatLoadReadsInPrivate) {
  Conf a;
  ASSERT_TRUE(a.Load(Write("in.ini", kFullFile).c_str()));
  // An existing file open to others is replaced by one for the owner only.
  const std::wstring out = Write("out.ini", "old");
  std::filesystem::permissions(dir_ / "out.ini", std::filesystem::perms(0644));
  {
    TraceCapture trace;
    ASSERT_TRUE(a.Save(out.c_str()));
    // The passwords in kFullFile all contain this word, so one search covers the node, API and
    // database logins.
    EXPECT_EQ(TraceCapture::All().find(L"secret"), std::wstring::npos);
  }
  EXPECT_EQ(std::filesystem::status(dir_ / "out.ini").permissions(), std::filesystem::perms(0600));
  // No file with the added .new ending may stay behind after a successful save.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.ini.new"));

  const std::string text = Read(out);
  // Searching backwards from position 0 can match only at the very start of the text, so this
  // tests how the file begins.
  EXPECT_EQ(text.rfind("; Tessal configuration file\r\n", 0), 0u);
  EXPECT_NE(text.find("DebugRandomFail=RANDOM_FAIL_PARSE|RANDOM_FAIL_PIXEL_WALK\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("[NODE#1#RKCONFIG#2]"), std::string::npos);
  // This key has no member, so it can only come from the pool section that the load kept.
  EXPECT_NE(text.find("someUnknownKey=kept"), std::string::npos);
  // The sections in the order the loader reads them.
  const char* order[] = {"[BUILTMODE]", "[TESSALCONFIG]", "[LOGGING]", "[SPEED_TEST_PARAMETERS]",
                         "[IIS_APPPOOL]", "[TESSALNETWORKCONFIG#1]", "[NODE#1]",
                         "[NODE#1#RKCONFIG#1]", "[NODE#1#QPACSCONFIG#1]", "[NODE#2]"};
  // Each search starts where the last section was found, so a section written too early is missed
  // and fails the test. The closing bracket keeps [NODE#1] from matching the sections below that
  // node.
  std::size_t at = 0;
  for (const char* section : order) {
    const std::size_t found = text.find(section, at);
    ASSERT_NE(found, std::string::npos) << section;
    at = found;
  }

  Conf b;
  ASSERT_TRUE(b.Load(out.c_str()));
  EXPECT_EQ(Describe(b), Describe(a));

  // A new file is made private too.
  ASSERT_TRUE(a.Save(PathOf("new.ini").c_str()));
  EXPECT_EQ(std::filesystem::status(dir_ / "new.ini").permissions(), std::filesystem::perms(0600));
  // Save does not create missing folders; it reports failure.
  EXPECT_FALSE(a.Save(PathOf("no/such/folder/x.ini").c_str()));
  EXPECT_FALSE(a.Save(static_cast<const wchar_t*>(nullptr)));
}

// Keys the target already has win, and missing keys and sections come from the source. The target
// is rewritten with rights for its owner alone.
TEST_F(ConfTest, MergeAddsWhatTheTargetLacks) {
  const std::wstring target = Write("target.ini",
                                    "[TESSALCONFIG]\nTestNumber=1\n[NODE#1]\nPassword=t-secret\n");
  std::filesystem::permissions(dir_ / "target.ini", std::filesystem::perms(0644));
  const std::wstring source = Write("source.ini",
                                    "[TESSALCONFIG]\nTestNumber=2\nLogLevel=3\n"
                                    "[LOGGING]\nCleanupDays=9\n");
  {
    TraceCapture trace;
    ASSERT_TRUE(Conf::Merge(target.c_str(), source.c_str()));
    EXPECT_EQ(TraceCapture::All().find(L"secret"), std::wstring::npos);
  }
  EXPECT_EQ(std::filesystem::status(dir_ / "target.ini").permissions(),
            std::filesystem::perms(0600));
  // Read with the plain loader rather than Conf, so the check sees what stands in each section.
  // LogLevel stays under TESSALCONFIG, where the source had it.
  tsl::CBasicConfigFileLoader merged;
  ASSERT_TRUE(merged.LoadControlFile(target, 0));
  EXPECT_EQ(merged.FindSection(L"TESSALCONFIG")->GetString(L"TestNumber"), L"1");
  EXPECT_EQ(merged.FindSection(L"TESSALCONFIG")->GetString(L"LogLevel"), L"3");
  EXPECT_EQ(merged.FindSection(L"LOGGING")->GetString(L"CleanupDays"), L"9");
  EXPECT_EQ(merged.FindSection(L"NODE#1")->GetString(L"Password"), L"t-secret");
  // Both files must exist; a missing target is not created from the source.
  EXPECT_FALSE(Conf::Merge(target.c_str(), PathOf("missing.ini").c_str()));
  EXPECT_FALSE(Conf::Merge(PathOf("missing.ini").c_str(), source.c_str()));
}

TEST_F(ConfTest, TomcatConfigIsNotAvailable) {
  // Starts with an entry to show that the list is emptied even though the call reports failure.
  std::vector<std::uint16_t> ports = {80};
  EXPECT_FALSE(Conf::GetTomcatConfig(ports));
  EXPECT_TRUE(ports.empty());
}

TEST_F(ConfTest, ProcessWideInstancesExist) {
  // The tests above load objects of their own, so the process-wide one still has its defaults; a
  // test that loaded it would have to reset it.
  EXPECT_FALSE(Conf::Application.m_bLoaded);
  EXPECT_EQ(Conf::Application.m_nSmallSampleSize, 16384);
  CZorLock lock(Conf::s_csLoad);
  EXPECT_TRUE(lock.IsLocked());
}

}  // namespace
