#pragma once

// The few lilv helpers every part of the LV2 host uses: a node that frees
// itself, and a node's text or number.

#include <lilv/lilv.h>

#include <string>

namespace sorvane::host
{
    struct Node
    {
        explicit Node (LilvNode* n) : node (n) {}
        ~Node()                                { lilv_node_free (node); }
        Node (const Node&) = delete;
        Node& operator= (const Node&) = delete;

        operator const LilvNode*() const       { return node; }
        bool isValid() const                   { return node != nullptr; }

        LilvNode* node;
    };

    inline Node uriNode (LilvWorld* world, const char* uri)   { return Node (lilv_new_uri (world, uri)); }

    inline std::string asString (const LilvNode* node)
    {
        return node != nullptr && lilv_node_as_string (node) != nullptr ? lilv_node_as_string (node) : "";
    }

    inline bool isNumber (const LilvNode* node)
    {
        return node != nullptr && (lilv_node_is_float (node) || lilv_node_is_int (node));
    }
}
