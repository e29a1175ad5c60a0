// tests/xml/xml_test_support.h: small helpers shared by the XML tests.
#ifndef KSH_TESTS_XML_XML_TEST_SUPPORT_H
#define KSH_TESTS_XML_XML_TEST_SUPPORT_H

#include <string>

#include "xml/ksh_xml.h"

// Parses text into document; returns the status.
STC1_ parseText(KSH_XML* document, const std::string& text);
// The subtree of node written back as text ("" for a null node).
std::string written(KSH_XML* document, KSH_DOMNode* node);
// The node's value, or "<none>" when it has none.
std::string valueOf(const KSH_DOMNode* node);
// "a" nested depth times: <a><a>...</a></a>.
std::string nested(int depth);

#endif
