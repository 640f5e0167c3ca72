/*
 * Scans the reply's members for "detail" and returns the "errorCode" of the first object under it
 * that has one; otherwise it returns the empty text.
 */
#include "exchange/client/BetfairErrorWord.h"

#include "foundation/vornXMLNode.h"

std::string BetfairErrorWord(vornXMLNode* root) {
    if (!root) return std::string();
    for (vornXMLNodeIterator it(root); it.cell; it++) {
        if (it.first().compare("detail") != 0) continue;
        for (vornXMLNodeIterator exception(it.second()); exception.cell; exception++) {
            vornXMLNode* code = exception.second()->find("errorCode");
            if (!code->notFound()) return code->getValue();
        }
    }
    return std::string();
}
