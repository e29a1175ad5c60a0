// xml/ksh_xml_copy.cpp: copying subtrees into fragments and other documents. The copy is built
// through the target's own building operations, exactly as a parse would build it.
#include <new>

#include "xml/ksh_xml.h"

KSH_XML* KSH_XML::createFragment(KSH_DOMNode* node) {
  if (node == nullptr) node = selectedNode;
  if (node == nullptr) return nullptr;
  KSH_XML* fragment = new (std::nothrow) KSH_XML();
  if (fragment == nullptr) return nullptr;
  if (fragment->arrayIter == nullptr || fragments.AppendEntry(fragment) != 0) {
    delete fragment;
    return nullptr;
  }
  if (dupTree(fragment, node) != KSH_OK) {
    (void)fragments.RemoveEntry(fragment);  // the list's destructor deletes the partial copy
    return nullptr;
  }
  return fragment;
}

STC1_ KSH_XML::dupTree(KSH_XML* target, KSH_DOMNode* node) {
  if (target == nullptr || node == nullptr) return KSH_NOT_FOUND;
  target->messageLength = messageLength;
  return copySubtree(target, node);
}

STC1_ KSH_XML::copySubtree(KSH_XML* target, KSH_DOMNode* node) {
  STC1_ rc = target->addElement(node->tagName, &node->attributes);
  if (rc != KSH_OK) return rc;
  if (node->valueLength > 0) XMLNativeCharDataHandler(target, node->value, node->valueLength);
  LinkedListIter walk(&node->children);  // leaves the source's own child walk alone
  while (KSH_DOMNode* child = static_cast<KSH_DOMNode*>(walk.Next())) {
    rc = copySubtree(target, child);
    if (rc != KSH_OK) return rc;
  }
  target->closeElement();
  return KSH_OK;
}
