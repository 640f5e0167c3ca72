#include "foundation/vornXMLNode.h"

// Interim bodies so dependent code links; the full implementation follows.
namespace {
vornXMLNode _notFound;
const vornQuickString& emptyName() {
    static const vornQuickString empty;
    return empty;
}
}  // namespace

vornXMLNode* vornXMLNode::nodeNotFound = &_notFound;

std::string vornXMLNode::getValue() const { return std::string(); }
bool vornXMLNode::getValue(std::string& out, bool) const { out.clear(); return false; }
bool vornXMLNode::getValue(bool& out) const { out = false; return false; }
bool vornXMLNode::getValue(int& out) const { out = 0; return false; }
bool vornXMLNode::getValue(long& out) const { out = 0; return false; }
bool vornXMLNode::getValue(double& out) const { out = 0; return false; }
bool vornXMLNode::getEnumValue(int& out) const { out = 0; return false; }
std::string vornXMLNode::getAttribute(const char*, const char* fallback) const { return fallback ? fallback : ""; }
bool vornXMLNode::setValue(const std::string&, bool) { return false; }
void vornXMLNode::setModifiedFlag(bool, bool) {}
bool vornXMLNode::decodeValue(const vornQuickString&) const { return false; }
bool vornXMLNode::decodeValue() const { return false; }
bool vornXMLNode::decodeValueJSON(const vornQuickString&) const { return true; }
void vornXMLNode::encodeValue(vornQuickString&, const char*) {}
vornXMLNode* vornXMLNode::find(const char*, bool) { return nodeNotFound; }
bool vornXMLNode::nodeNameEquals(const vornQuickString&, bool) const { return false; }
std::string vornXMLNode::AsXML() const { return std::string(); }
std::string vornXMLNode::AsXMLIndented(const char*, int) const { return std::string(); }
std::string vornXMLNode::AsJSON() const { return "{}"; }
std::string vornXMLNode::AsJSONValue() const { return std::string(); }

vornXMLNodeIterator::vornXMLNodeIterator(vornXMLNode* node) {
    if (node && !node->notFound() && node->children.element()) list = cell = &node->children;
}
const vornQuickString& vornXMLNodeIterator::first() { return emptyName(); }
vornXMLNode* vornXMLNodeIterator::second() const { return nullptr; }
bool vornXMLNodeIterator::operator++(int) { cell = nullptr; return false; }

vornSoapEnums* vornSoapEnums::instance() {
    static vornSoapEnums registry;
    return &registry;
}
int vornSoapEnums::stringToEnum(const char*, const vornQuickString&, const char*) const { return 0; }

std::string UTF16toUTF8(const std::wstring&) { return std::string(); }
std::string AsJSONValue(const char*, bool) { return std::string(); }
