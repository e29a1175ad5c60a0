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

Writer hubFileWriter(const char* name, std::function<int(std::string*)> rewrite) {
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
    return (succeeded ? "success, but the hub file is:\n" : "failure, but the hub file is:\n") +
           text;
  };
  // The new file's size, from a clean run made now.
  w.reset();
  std::string message;
  (void)w.run(&message);
  std::string text;
  (void)readFile(path, &text);
  *newText = text;
  w.newBytes = static_cast<long long>(text.size());
  return w;
}

// The record's caller (the hub list page, which also starts the hub's service) is told by the
// status; the removal below goes through the page and is told in words.
TEST(FileFaults, HubFileRecordKeepsTheOldOrTheNewFile) {
  FailEachFileCall(hubFileWriter("hub record", [](std::string* message) {
    int rc = WSQL_Record_New_Hub("H3", "s3", "a3");
    if (rc != 0) *message = "status " + std::to_string(rc);
    return rc;
  }));
}

// A request of the hub list page; 0 when it reports the hubs removed, else 1 and the page's words.
int hubListRequest(const std::string& query, std::string* message) {
  MemoryConnection conn("GET", "/soap/", query, "");
  (void)WSQL_RouteRequest(&conn, FuzzDemoHub());
  if (conn.written.find("#removed=") != std::string::npos) return 0;
  size_t at = conn.written.find("Unable to update the hub file.");
  *message = at != std::string::npos ? conn.written.substr(at, 30) : "";
  return 1;
}

TEST(FileFaults, HubFileRemovalKeepsTheOldOrTheNewFile) {
  const std::string query =
      std::string("action=delhub&DelHubList=%231&userid=sysadmin&password=") + FuzzDemoPassword();
  FailEachFileCall(hubFileWriter(
      "hub removal", [query](std::string* message) { return hubListRequest(query, message); }));
}

std::string envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="
         "\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Runs a CT_Export through the request layer; 0 when the reply carries no fault, else 1 and the
// fault's words in *message.
int exportRequest(const std::string& inner, std::string* message) {
  std::string body = envelope(std::string("<CT_Export><userid>sysadmin</userid><password>") +
                              FuzzDemoPassword() + "</password>" + inner + "</CT_Export>");
  MemoryConnection conn("POST", "/soap", "", body);
  (void)WSQL_RouteRequest(&conn, FuzzDemoHub());
  size_t start = conn.written.find("<faultstring>");
  if (start == std::string::npos) return 0;
  start += sizeof "<faultstring>" - 1;
  *message = conn.written.substr(start, conn.written.find("</faultstring>", start) - start);
  return 1;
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
  w.run = [&](std::string* message) { return exportRequest(inner, message); };
  w.verdict = [&, newText](bool succeeded) -> std::string {
    std::string text;
    if (!readFile(path, &text)) return "the export file is gone";
    if (succeeded && text == *newText) return "";
    if (!succeeded && text == old) return "";
    return std::string(succeeded ? "success" : "failure") + ", but the export file holds " +
           std::to_string(text.size()) + " bytes:\n" + text.substr(0, 300);
  };
  w.reset();
  std::string message;
  ASSERT_EQ(0, w.run(&message)) << message;
  ASSERT_TRUE(readFile(path, newText.get()));
  ASSERT_NE(std::string::npos, newText->find("<ROW>")) << *newText;
  w.newBytes = static_cast<long long>(newText->size());
  FailEachFileCall(w);
}

TEST(FileFaults, PolicyExportFileKeepsTheOldOrTheNewFile) {
  std::string path = FuzzWorkFolder() + "/UX_Disk_Cleanup.xml";
  const std::string old = "<old/>\n";
  const std::string document =
      "<TPCYDESC><PCYNAME>UX_Disk_Cleanup</PCYNAME>" + std::string(3000, 'x') + "</TPCYDESC>";
  const std::string expected = document + "\n";
  Writer w{"policy export file", nullptr, nullptr, nullptr,
           static_cast<long long>(expected.size())};
  w.reset = [&] { writeFile(path, old); };
  w.run = [&](std::string* message) {
    KUI_WriteResult rc = KUI_WriteExportFile(path.c_str(), document, false, nullptr);
    if (rc != KUI_WRITE_OK) *message = "result " + std::to_string(rc);  // the caller's words
    return static_cast<int>(rc);
  };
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
  w.run = [&](std::string* message) {
    return exportRequest(
        "<warehouse/><request><CT_Get><object>Demo_CPU</object></CT_Get></request>", message);
  };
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
  std::string message;
  ASSERT_EQ(0, w.run(&message)) << message;
  ASSERT_TRUE(readFile(meta, &metaText));
  w.newBytes = 32032;
  FailEachFileCall(w);
}

}  // namespace
