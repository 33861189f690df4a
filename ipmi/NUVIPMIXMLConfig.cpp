/*
 * Reads whole-number settings from an XML file through libxml2. The first successful Initialize
 * parses the file into m_pDocument; GetConfigInt then finds the default node, which is cached, and
 * scans its children for the key. A missing or unparsable file or an absent key gives false and
 * leaves the caller's value alone.
 */
#include "NUVIPMIXMLConfig.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zep_platform.h"

namespace {

const char kNameAttribute[] = "name";
const char kDefaultName[] = "Default";

// The first element child of |parent| whose attribute name is exactly
// "Default".
xmlNodePtr FindDefaultChild(xmlNodePtr parent)
{
    // Blank text between elements also shows up as children; xmlHasProp gives null for nodes that
    // are not elements, so they are skipped.
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        xmlAttrPtr attribute = xmlHasProp(child, BAD_CAST kNameAttribute);
        if (attribute == nullptr) continue;
        // This is an allocated copy, so the comparison has to finish before xmlFree.
        xmlChar* text = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
        const bool matches =
            text != nullptr && std::strcmp(reinterpret_cast<const char*>(text), kDefaultName) == 0;
        xmlFree(text);
        if (matches) return child;
    }
    return nullptr;
}

}  // namespace

NUVIPMIXMLConfig::NUVIPMIXMLConfig(NUVString fileName)
    : m_fileName(fileName), m_bInitialized(false), m_pDocument(nullptr), m_pDefaultNode(nullptr)
{
}

NUVIPMIXMLConfig::~NUVIPMIXMLConfig()
{
    if (m_pDocument != nullptr) xmlFreeDoc(m_pDocument);
}

void NUVIPMIXMLConfig::SetConfigurationFileName(NUVString fileName)
{
    m_fileName = fileName;
}

bool NUVIPMIXMLConfig::Initialize()
{
    if (m_bInitialized) return true;
    const std::string name = m_fileName.GetUTF8String();
    // Either failure leaves m_bInitialized false, so the next call looks for the file again.
    if (!CPlatformLayer::IsFileExits(name)) return false;
    xmlDocPtr document = xmlParseFile(name.c_str());
    if (document == nullptr) return false;
    m_pDocument = document;
    m_bInitialized = true;
    return true;
}

xmlNodePtr NUVIPMIXMLConfig::GetDefaultConfigNode()
{
    if (m_pDefaultNode != nullptr) return m_pDefaultNode;
    if (m_pDocument == nullptr) return nullptr;
    xmlNodePtr root = xmlDocGetRootElement(m_pDocument);
    if (root == nullptr) return nullptr;
    // Only the first matching outer element is searched; when it has no matching child, its
    // siblings are not tried and nothing is cached.
    xmlNodePtr outer = FindDefaultChild(root);
    if (outer == nullptr) return nullptr;
    m_pDefaultNode = FindDefaultChild(outer);
    return m_pDefaultNode;
}

bool NUVIPMIXMLConfig::GetConfigInt(const NUVString& key, int* value)
{
    if (value == nullptr) return false;
    if (!m_bInitialized && !Initialize()) return false;
    xmlNodePtr node = GetDefaultConfigNode();
    if (node == nullptr) return false;
    const std::string name = key.GetUTF8String();
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        // The type test skips text and comment nodes. The first element of that name wins: with
        // two RetryCount elements holding 3 and then 7, the result is 3.
        if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST name.c_str()) != 0)
            continue;
        xmlChar* text = xmlNodeGetContent(child);
        long number =
            text != nullptr ? std::strtol(reinterpret_cast<const char*>(text), nullptr, 10) : 0;
        xmlFree(text);
        *value = static_cast<int>(number);
        return true;
    }
    return false;
}

bool NUVIPMIXMLConfig::Release()
{
    if (m_pDocument != nullptr) xmlFreeDoc(m_pDocument);
    m_pDocument = nullptr;
    // The cached node lived in that document.
    m_pDefaultNode = nullptr;
    m_bInitialized = false;
    return true;
}
