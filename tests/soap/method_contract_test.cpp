// tests/soap/method_contract_test.cpp: the method contracts agree with the method table and with
// the elements the parsers read, and the service description written from them is sound.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "server/http_server.h"
#include "soap/element_index.h"
#include "soap/method_contract.h"
#include "soap/request_record.h"
#include "soap/service_description.h"
#include "xml/ksh_xml.h"

namespace {

// Elements only the meta requests read, from their own part of the message.
const char* const kMetaElements[] = {"request",  "stylesheet", "prefix",  "suffix",
                                     "filename", "warehouse",  "server",  "sender",
                                     "receiver", "subject",    "message", "attachmenttitle",
                                     "id",       "product",    "text",    "resid"};

// Each element list ends with an entry whose element pointer is null. The set folds together the
// names that several methods share.
std::set<std::string> contractElements() {
  std::set<std::string> names;
  for (size_t i = 0; i < WSQL_MethodContractCount; i++)
    for (const WSQL_MethodElement* e = WSQL_MethodContracts[i].elements; e->element; ++e)
      names.insert(e->element->name);
  return names;
}

// The string is built from data and used, so it does not rely on a terminator in the buffer.
std::string description(const char* address) {
  WSQL_ResponseBuffer out(1024);
  EXPECT_EQ(0, WSQL_WriteServiceDescription(&out, address));
  return std::string(out.data, out.used);
}

// Row i of one table has to describe row i of the other, so a new method needs a row at the same
// place in both. The lookup must return the address of that very row, which matters for CT_EMail
// and CT_Email: they differ in case alone and each has to find its own contract.
TEST(MethodContract, OnePerMethodTableRowInTheSameOrder) {
  // The loop uses one index for both tables, so unequal counts have to end the test here.
  ASSERT_EQ(CTMethodCount, WSQL_MethodContractCount);
  for (size_t i = 0; i < CTMethodCount; i++) {
    EXPECT_STREQ(CTMethods[i].name, WSQL_MethodContracts[i].method) << i;
    EXPECT_EQ(&WSQL_MethodContracts[i], WSQL_FindMethodContract(CTMethods[i].name));
  }
  EXPECT_EQ(nullptr, WSQL_FindMethodContract("ct_get"));
  EXPECT_EQ(nullptr, WSQL_FindMethodContract(nullptr));
}

// The two sets are compared in both directions. An element a parser reads but no contract offers
// fails in the first loop, and one that is offered but read nowhere fails in the second.
TEST(MethodContract, OffersEveryElementTheParsersReadAndNoOther) {
  std::set<std::string> offered = contractElements();
  // The index does not supply the meta requests' own elements as such, so they come from the
  // hand-kept list above, which has to grow with those requests.
  std::set<std::string> read(std::begin(kMetaElements), std::end(kMetaElements));
  size_t count = 0;
  const char* const* parsed = WSQL_ElementIndex::names(&count);
  for (size_t i = 0; i < count; i++) read.insert(parsed[i]);
  for (const std::string& name : read)
    EXPECT_EQ(1u, offered.count(name)) << "not offered: " << name;
  for (const std::string& name : offered) EXPECT_EQ(1u, read.count(name)) << "not read: " << name;
}

TEST(MethodContract, EachMethodNamesAnElementOnceWithHelp) {
  for (size_t i = 0; i < WSQL_MethodContractCount; i++) {
    const WSQL_MethodContract& c = WSQL_MethodContracts[i];
    EXPECT_GT(strlen(c.summary), 10u) << c.method;
    std::set<std::string> seen;
    for (const WSQL_MethodElement* e = c.elements; e->element; ++e) {
      // insert gives false in second when the name is already in the set, which is how a repeated
      // element shows up.
      EXPECT_TRUE(seen.insert(e->element->name).second) << c.method << " " << e->element->name;
      EXPECT_GT(strlen(e->element->help), 5u) << e->element->name;
    }
    EXPECT_EQ(1u, seen.count("userid")) << c.method;
  }
}

// Every name the parser reads is found, as the first element of that name in document order;
// a name differing in case, length or any one character is not.
TEST(ElementIndex, FindsTheFirstElementOfEachNameItReads) {
  size_t count = 0;
  const char* const* names = WSQL_ElementIndex::names(&count);
  // Each name occurs once with the value 1 and, after all of those, again with the value 2, so a
  // lookup that returned a later element would give 2. The near misses at the end carry 3.
  std::string text = "<m>";
  for (size_t i = 0; i < count; i++) text += std::string("<") + names[i] + ">1</" + names[i] + ">";
  for (size_t i = 0; i < count; i++) text += std::string("<") + names[i] + ">2</" + names[i] + ">";
  text += "<Object>3</Object><objects>3</objects><objecT>3</objecT><tablE>3</tablE></m>";
  KSH_XML doc;
  ASSERT_EQ(0u, doc.parseMessage(&text[0], static_cast<unsigned>(text.size()))) << doc.lastError;
  WSQL_ElementIndex index(&doc);
  for (size_t i = 0; i < count; i++) {
    KSH_DOMNode* node = index.first(names[i]);
    ASSERT_NE(nullptr, node) << names[i];
    EXPECT_STREQ(names[i], node->tagName);
    EXPECT_STREQ("1", node->value) << names[i];
  }
  // The root's tag m is in the document but is not a name the index reads, so it is not found
  // either.
  for (const char* other : {"Object", "objects", "objecT", "tablE", "m", "", "tabl", "xtable"})
    EXPECT_EQ(nullptr, index.first(other)) << other;
}

TEST(ServiceDescription, IsWellFormedWithOneOperationPerMethod) {
  std::string text = description("http://h:1/soap/");
  KSH_XML doc;
  ASSERT_EQ(0u, doc.parseMessage(&text[0], static_cast<unsigned>(text.size()))) << doc.lastError;
  ASSERT_NE(nullptr, doc.root);
  EXPECT_STREQ("wsdl:definitions", doc.root->tagName);
  for (size_t i = 0; i < CTMethodCount; i++) {
    std::string name = CTMethods[i].name;
    std::string element = "<xsd:element name=\"" + name + "\">";
    EXPECT_NE(std::string::npos, text.find(element)) << name;
    // The first and last position are equal only when the text occurs once, so a method defined
    // twice fails here.
    EXPECT_EQ(text.find(element), text.rfind(element)) << name;
    EXPECT_NE(std::string::npos, text.find("<wsdl:operation name=\"" + name + "\">")) << name;
    EXPECT_NE(std::string::npos, text.find("element=\"" + name + "\"/>")) << name;
  }
  EXPECT_NE(std::string::npos, text.find("<soap:address location=\"http://h:1/soap/\"/>"));
}

TEST(ServiceDescription, MarksRequiredAndRepeatedElements) {
  std::string text = description("http://h/soap/");
  size_t alert = text.find("<xsd:element name=\"CT_Alert\">");
  size_t source =
      text.find("<xsd:element name=\"source\" type=\"xsd:string\" minOccurs=\"1\">", alert);
  // The search starts at CT_Alert, but could run on into a later method's source, so the hit must
  // lie before the next element definition. A source that is not found gives npos, the largest
  // value, and fails as well.
  EXPECT_LT(source, text.find("</xsd:element>\n      <xsd:element", alert));
  EXPECT_NE(std::string::npos,
            text.find("<xsd:element name=\"filter\" type=\"Filter\" minOccurs=\"0\" "
                      "maxOccurs=\"unbounded\">"));
}

// The address is written inside a quoted attribute, so the quotes have to be escaped along with
// the ampersand and the angle brackets.
TEST(ServiceDescription, EscapesTheAddress) {
  std::string text = description("http://h/s/?a=1&b=\"<x>\"");
  EXPECT_NE(std::string::npos,
            text.find("location=\"http://h/s/?a=1&amp;b=&quot;&lt;x&gt;&quot;\"/>"));
}

}  // namespace
