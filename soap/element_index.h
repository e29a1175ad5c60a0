// soap/element_index.h: the first element of each name the SOAP parser reads, found in one walk
// of the document instead of one walk per name. Plain data of one parse; one thread.
#ifndef KSH_SOAP_ELEMENT_INDEX_H
#define KSH_SOAP_ELEMENT_INDEX_H

#include <stddef.h>

class KSH_DOMNode;
class KSH_XML;

class WSQL_ElementIndex {
 public:
  // Walks every node of document in document order and keeps the first of each known name.
  explicit WSQL_ElementIndex(KSH_XML* document);

  // The first element named exactly name in document order, or null. name must be one of the
  // names the SOAP parser reads (any other name is never found).
  KSH_DOMNode* first(const char* name) const;

  // Every element name the parser reads; *count of them.
  static const char* const* names(size_t* count);

 private:
  static int slotOf(const char* name, size_t length);

  KSH_DOMNode* _first[64];
};

#endif
