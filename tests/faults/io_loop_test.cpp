// tests/faults/io_loop_test.cpp: file-system fault loops for the writers that must never leave a
// partial file: the hub file rewrites, the export file and the warehouse snapshot files. Each
// writer runs once clean; then once for every write, fsync, rename and link call of that run with
// the call failing, and once under each of several file-size limits. After every run the file is
// the old one or the whole new one, and a failed run says so.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "command/export_file_writer.h"
#include "fuzz/fuzz_support.h"
#include "server/server_start.h"
#include "server/service_binding.h"
#include "tests/faults/file_fault_loop.h"

namespace {

const bool kQuiet = (FuzzQuietTrace(), true);  // before the first trace line configures the trace

// The hub file in the file directory, under a name of its own.
std::string hubFilePath() {
  (void)FuzzWorkFolder();
  setenv("KSH_HUB_FILE", "io_hubs.xml", 1);
  return std::string(getenv("KSH_DIRECTORY")) + "/io_hubs.xml";
}

const char kOldHubs[] =
    "<ENTERPRISE>\n<HUB>\n<QMX_Name>H1</QMX_Name>\n<Alias>a1</Alias>\n</HUB>\n"
    "<HUB>\n<QMX_Name>H2</QMX_Name>\n<Alias>a2</Alias>\n</HUB>\n</ENTERPRISE>\n";

Writer hubFileWriter(const char* name, std::function<int()> rewrite) {
  std::string path = hubFilePath();
  auto newText = std::make_shared<std::string>();
  Writer w{name, nullptr, nullptr, nullptr, 0};
  w.reset = [path] {
    writeFile(path, kOldHubs);
    (void)unlink((std::string(getenv("KSH_DIRECTORY")) + "/_io_hubs.xml").c_str());
  };
  w.run = rewrite;
  w.verdict = [path, newText](bool succeeded) -> std::string {
    std::string text;
    if (!readFile(path, &text)) return "the hub file is gone";
    if (newText->empty() && succeeded) *newText = text;  // the clean run's result
    if (text == kOldHubs && !succeeded) return "";
    if (text == *newText && succeeded) return "";
    return (succeeded ? "success, but the hub file is:\n" : "failure, but the hub file is:\n") + text;
  };
  // The new file's size, from a clean run made now.
  w.reset();
  (void)w.run();
  std::string text;
  (void)readFile(path, &text);
  *newText = text;
  w.newBytes = static_cast<long long>(text.size());
  return w;
}

TEST(FileFaults, HubFileRecordKeepsTheOldOrTheNewFile) {
  FailEachFileCall(hubFileWriter("hub record", [] { return WSQL_Record_New_Hub("H3", "s3", "a3"); }));
}

TEST(FileFaults, HubFileRemovalKeepsTheOldOrTheNewFile) {
  FailEachFileCall(hubFileWriter("hub removal", [] { return WSQL_Remove_Hubs("#1"); }));
}

std::string envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="
         "\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" + inner +
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Runs a CT_Export through the request layer; 0 when the reply carries no fault.
int exportRequest(const std::string& inner) {
  std::string body = envelope(std::string("<CT_Export><userid>sysadmin</userid><password>") +
                              FuzzDemoPassword() + "</password>" + inner + "</CT_Export>");
  MemoryConnection conn("POST", "/soap", "", body);
  (void)WSQL_RouteRequest(&conn, FuzzDemoHub());
  return conn.written.find("<faultstring>") == std::string::npos ? 0 : 1;
}

TEST(FileFaults, ExportFileKeepsTheOldOrTheNewFile) {
  (void)FuzzDemoHub();
  std::string path = std::string(getenv("KSH_DIRECTORY")) + "/io_export.xml";
  const std::string inner =
      "<filename>io_export.xml</filename><request id=\"R\"><CT_Get><object>Demo_CPU</object>"
      "<target>demo1:DM</target></CT_Get></request>";
  const std::string old = "<old/>\n";
  auto newText = std::make_shared<std::string>();
  Writer w{"export file", nullptr, nullptr, nullptr, 0};
  w.reset = [&] { writeFile(path, old); };
  w.run = [&] { return exportRequest(inner); };
  w.verdict = [&, newText](bool succeeded) -> std::string {
    std::string text;
    if (!readFile(path, &text)) return "the export file is gone";
    if (succeeded && text == *newText) return "";
    if (!succeeded && text == old) return "";
    return std::string(succeeded ? "success" : "failure") + ", but the export file holds " +
           std::to_string(text.size()) + " bytes:\n" + text.substr(0, 300);
  };
  w.reset();
  ASSERT_EQ(0, w.run());
  ASSERT_TRUE(readFile(path, newText.get()));
  ASSERT_NE(std::string::npos, newText->find("<ROW>")) << *newText;
  w.newBytes = static_cast<long long>(newText->size());
  FailEachFileCall(w);
}

TEST(FileFaults, PolicyExportFileKeepsTheOldOrTheNewFile) {
  std::string path = FuzzWorkFolder() + "/UX_Disk_Cleanup.xml";
  const std::string old = "<old/>\n";
  const std::string document = "<TPCYDESC><PCYNAME>UX_Disk_Cleanup</PCYNAME>" +
                               std::string(3000, 'x') + "</TPCYDESC>";
  const std::string expected = document + "\n";
  Writer w{"policy export file", nullptr, nullptr, nullptr,
           static_cast<long long>(expected.size())};
  w.reset = [&] { writeFile(path, old); };
  w.run = [&] { return static_cast<int>(KUI_WriteExportFile(path.c_str(), document, false, nullptr)); };
  w.verdict = [&](bool succeeded) -> std::string {
    std::string text;
    if (!readFile(path, &text)) return "the export file is gone";
    if (text == (succeeded ? expected : old)) return "";
    return std::string(succeeded ? "success" : "failure") + ", but the export file holds " +
           std::to_string(text.size()) + " bytes";
  };
  FailEachFileCall(w);
}

TEST(FileFaults, SnapshotFilesAreWholeOrOld) {
  (void)FuzzDemoHub();
  // The snapshot files are written in the current folder, which is the work folder here.
  const std::string data = "kshsnap", meta = "kshsnap.hdr";
  const std::string oldData = "old snapshot", oldMeta = "old metafile";
  std::string metaText;
  Writer w{"snapshot files", nullptr, nullptr, nullptr, 0};
  w.reset = [&] {
    writeFile(data, oldData);
    writeFile(meta, oldMeta);
  };
  w.run = [&] { return exportRequest("<warehouse/><request><CT_Get><object>Demo_CPU</object>"
                                     "</CT_Get></request>"); };
  w.verdict = [&](bool succeeded) -> std::string {
    std::string snapshot, header;
    if (!readFile(data, &snapshot) || !readFile(meta, &header)) return "a snapshot file is gone";
    bool wholeData = snapshot.size() == 32032, wholeMeta = header == metaText;
    if (succeeded && wholeData && wholeMeta) return "";
    if (!succeeded && (wholeData || snapshot == oldData) && (wholeMeta || header == oldMeta))
      return "";
    return std::string(succeeded ? "success" : "failure") + ", but the snapshot holds " +
           std::to_string(snapshot.size()) + " bytes and the metafile \"" + header + "\"";
  };
  w.reset();
  ASSERT_EQ(0, w.run());
  ASSERT_TRUE(readFile(meta, &metaText));
  w.newBytes = 32032;
  FailEachFileCall(w);
}

}  // namespace
