// Reads an XML picture once with libxml2, a real XML parser, and answers
// XPath questions about it: for the tests of the path preview.
#ifndef XML_H
#define XML_H

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>
#include <string_view>
#include <vector>

struct XmlPicture {
    xmlDocPtr doc = nullptr;
    bool well_formed = false;

    explicit XmlPicture(std::string_view xml) {
        xmlParserCtxtPtr parser = xmlNewParserCtxt();
        doc = xmlCtxtReadMemory(parser, xml.data(), static_cast<int>(xml.size()), "picture.svg", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        well_formed = doc != nullptr && parser->wellFormed;
        xmlFreeParserCtxt(parser);
    }
    ~XmlPicture() { xmlFreeDoc(doc); }
    XmlPicture(const XmlPicture&) = delete;
    XmlPicture& operator=(const XmlPicture&) = delete;

    // The string value of each node an expression selects, or its one value
    // when it gives a string, a number or a truth.
    std::vector<std::string> Values(const std::string& expression) const {
        std::vector<std::string> values;
        if (!doc) return values;
        xmlXPathContextPtr context = xmlXPathNewContext(doc);
        xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context);
        if (result && result->type == XPATH_NODESET) {
            for (int i = 0; result->nodesetval && i < result->nodesetval->nodeNr; ++i)
                values.push_back(Text(xmlNodeGetContent(result->nodesetval->nodeTab[i])));
        } else if (result) {
            values.push_back(Text(xmlXPathCastToString(result)));
        }
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        return values;
    }

    // The value of an expression such as count(...) or string(...).
    std::string Value(const std::string& expression) const {
        std::vector<std::string> values = Values(expression);
        return values.empty() ? "" : values.front();
    }
    int Number(const std::string& expression) const { return std::stoi(Value(expression)); }

private:
    static std::string Text(xmlChar* owned) {
        std::string text = owned ? reinterpret_cast<const char*>(owned) : "";
        xmlFree(owned);
        return text;
    }
};

#endif
