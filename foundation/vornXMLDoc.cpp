#include "foundation/vornXMLDoc.h"

// Interim bodies so dependent code links; the full implementation follows.
struct vornXMLDoc::NodeBlock {};

vornXMLDoc::vornXMLDoc() = default;
vornXMLDoc::vornXMLDoc(const char*) {}
vornXMLDoc::~vornXMLDoc() = default;
bool vornXMLDoc::parseXMLFromCString(const void*, long) { return false; }
bool vornXMLDoc::parseJSONFromCString(const char*, long) { return false; }
void vornXMLDoc::clear() {}
std::string vornXMLDoc::AsXML(const char*, bool) const { return std::string(); }
std::string vornXMLDoc::AsJSON(bool) const { return "{}"; }
std::string vornXMLDoc::getErrorDescVerbose() const { return std::string(); }
const char* vornXMLDoc::errorName(int) { return "Unknown"; }
vornXMLNode* vornXMLDoc::createNode(const vornQuickString&) { return nullptr; }
vornXMLNode* vornXMLDoc::createNode(const char*, bool) { return nullptr; }
int vornXMLDoc::getNextSequence() { return SEQ_END; }
int vornXMLDoc::parseDoc(vornXMLNode*) { return 0; }
bool vornXMLDoc::getValue() { return false; }
int vornXMLDoc::getJSONToken() { return TOK_END; }
int vornXMLDoc::parseJSON(vornXMLNode*) { return 0; }
int vornXMLDoc::getAttributeFromCString(vornQuickString&, vornQuickString&, const char*, bool, const char*) { return 0; }
int vornXMLDoc::skipAttrChar(const char*, const char*) { return 1; }
bool vornXMLDoc::isXMLEscape(const char*, const char*) { return false; }
