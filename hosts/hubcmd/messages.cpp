// hosts/hubcmd/messages.cpp: the message catalog of the bulk policy export.
#include "messages.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

// Turns the export's coded result messages into lines a user can read. RenderMessage cuts the
// coded text at each @, gathers the inserts, finds the sentence by a linear search of kCatalog and
// puts the inserts in place of its markers. CatalogText shares that lookup and substitution, but
// takes one plain insert and first compares the catalog's name. An unknown code yields the
// sentence of 099E from the first and an empty string from the second. The table is constant and
// there is no other shared state, so calls may come in any order.
const char kMessageCatalogName[] = "kuibulkexportpcyErr.xml";

namespace {

// %1, %2, %3 stand for the message's inserts in order.
// clang-format off
const struct {
  // Compared whole and with case, so 015i or 15I would not find 015I.
  const char* code;
  // A sentence need not use all its inserts: 015I shows only %2, so the first insert of
  // 015I@S@2@HP@/base never appears.
  const char* text;
} kCatalog[] = {
    /* code    sentence */
    {"001E", "You are not logged on to the hub. Log on with: hubcmd login --server URL --user USER"},
    {"002E", "The options %1 and %2 cannot be used together. Give only one of them."},
    {"003E", "The export path is not valid: it must be an existing folder you can write to."},
    {"004E", "No policy was exported for the requested product types."},
    {"005I", "An export file for policy %1 already exists. Overwrite it? "
             "(y = yes, n = no, a = all, q = none of the rest)"},
    {"006E", "The command could not be completed."},
    {"007E", "Some of the named policies do not exist on the hub; the others were exported to %2."},
    {"008E", "The export failed: the path is secured, or a folder, an export file or the hub's "
             "reply could not be processed. The error lines above name the cause."},
    {"009E", "Not every policy was exported: no policy matched, a product type is not valid, or "
             "a policy has no activities. The error lines above name the policies."},
    {"010E", "Some of the requested product types had no policy to export; the others were "
             "exported."},
    {"011E", "The list file %1 is not valid, is empty, or names no valid policy."},
    {"012E", "There is no policy on the hub to export."},
    {"013E", "The export files could not be encrypted; no encrypted file was left incomplete."},
    {"014E", "A query to the hub failed. Check that the server is running and reachable."},
    {"013I", "The policies named in list file %1 were exported to %3."},
    {"014I", "Every policy found already had an export file; none was overwritten."},
    {"015I", "The policies were exported to %2."},
    {"099E", "The export ended with an unexpected failure; see the error lines above."},
};
// clang-format on

const char* lookUp(const std::string& code) {
  for (const auto& entry : kCatalog)
    if (code == entry.code) return entry.text;
  // Both callers must test for null before they pass the text on, because substitute reads it at
  // once.
  return nullptr;
}

std::string substitute(const char* text, const std::vector<std::string>& inserts) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    // Looking at c[1] stays inside the text even on its last character, where it finds the
    // terminator. A percent sign without a digit from 1 to 9 after it is copied as it stands.
    if (c[0] == '%' && c[1] >= '1' && c[1] <= '9') {
      size_t index = static_cast<size_t>(c[1] - '1');
      // A marker without an insert vanishes from the sentence. The insert goes straight to the
      // output and is not scanned again, so a %1 inside a policy name or path stays as typed.
      if (index < inserts.size()) out.append(inserts[index]);
      ++c;
      continue;
    }
    out.push_back(*c);
  }
  return out;
}

std::vector<std::string> split(const char* coded) {
  std::vector<std::string> fields;
  const char* start = coded;
  for (const char* c = coded;; ++c) {
    // The terminator closes the last field too, so an empty text gives one empty field and "001E@"
    // gives two.
    if (*c == '@' || *c == '\0') {
      fields.emplace_back(start, static_cast<size_t>(c - start));
      if (*c == '\0') break;
      start = c + 1;
    }
  }
  return fields;
}

}  // namespace

std::string RenderMessage(const char* coded) {
  // CODE@CLASS[@COUNT@INSERT...]; an insert may itself hold '@' only as the last one.
  std::vector<std::string> fields = split(coded != nullptr ? coded : "");
  std::string code = fields.empty() ? "" : fields[0];
  std::vector<std::string> inserts;
  if (fields.size() >= 3) {
    // Text that is not a number counts as 0: no insert is taken then, and the sentence loses its
    // markers.
    size_t count = static_cast<size_t>(atoi(fields[2].c_str()));
    for (size_t i = 0; i < count && 3 + i < fields.size(); ++i) inserts.push_back(fields[3 + i]);
    // Joins an insert that was itself cut at an @. 011E@S@1@f@g gives five fields with a count of
    // 1, so the first insert is f, and field 4 is added back to make f@g.
    if (count > 0 && fields.size() > 3 + count) {
      for (size_t i = 3 + count; i < fields.size(); ++i) inserts.back() += "@" + fields[i];
    }
  }
  const char* text = lookUp(code);
  // The result of the 099E lookup is used without a test, so that entry must stay in the catalog.
  // 077E@S gives 077E followed by the 099E sentence.
  if (text == nullptr) return (code.empty() ? std::string("099E") : code) + " " + lookUp("099E");
  return code + " " + substitute(text, inserts);
}

std::string CatalogText(const char* catalog, const char* code, const char* insert) {
  if (catalog == nullptr || strcmp(catalog, kMessageCatalogName) != 0 || code == nullptr) return "";
  const char* text = lookUp(code);
  if (text == nullptr) return "";
  // A null insert counts as empty text. Only %1 can be filled here; a %2 or %3 in the sentence
  // drops out.
  return substitute(text, {insert != nullptr ? insert : ""});
}
