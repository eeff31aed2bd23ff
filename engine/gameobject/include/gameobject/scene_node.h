#ifndef GAMEOBJECT_SCENE_NODE_H
#define GAMEOBJECT_SCENE_NODE_H

#include <stdint.h>

#include <qvlib/message.h>
#include <qvsdk/qvlib/hash.h>

#include <gameobject/gameobject_types.h>

// Scene inspection: a running game seen as a tree of nodes (collections, game objects,
// components, and the sub-components some component types have, such as gui nodes). Component
// types that can be inspected register a child iterator and a property iterator (fields of their
// ComponentType record); the game-object core stores them and never calls them itself.
namespace qvGameObject
{
    struct ComponentType;

    enum SceneNodeType
    {
        SCENE_NODE_TYPE_COLLECTION   = 0,
        SCENE_NODE_TYPE_GAMEOBJECT   = 1,
        SCENE_NODE_TYPE_COMPONENT    = 2,
        SCENE_NODE_TYPE_SUBCOMPONENT = 3,
    };

    struct SceneNode
    {
        // For a sub-component, the value that names it inside its component (a gui node
        // handle); 0 otherwise.
        uint64_t       m_Node;
        SceneNodeType  m_Type;
        HCollection    m_Collection;
        HInstance      m_Instance;
        // For component and sub-component nodes: the type, and the component as the type keeps
        // it in the instance's user-data slot.
        ComponentType* m_ComponentType;
        uintptr_t      m_Component;
    };

    // Walks the children of one node. The type's child iterator fills the record for a node;
    // each call of m_FnIterateNext moves m_Node to the next child and returns false when there
    // is none left.
    struct SceneNodeIterator
    {
        // The current child.
        SceneNode m_Node;
        SceneNode m_Parent;
        // Iterator state: the child after the current one.
        SceneNode m_NextChild;
        bool (*m_FnIterateNext)(SceneNodeIterator* it);
    };

    // Value types a property iterator reports; the numbering of the property types, plus text.
    enum SceneNodePropertyType
    {
        SCENE_NODE_PROPERTY_TYPE_NUMBER  = 0,
        SCENE_NODE_PROPERTY_TYPE_HASH    = 1,
        SCENE_NODE_PROPERTY_TYPE_URL     = 2,
        SCENE_NODE_PROPERTY_TYPE_VECTOR3 = 3,
        SCENE_NODE_PROPERTY_TYPE_VECTOR4 = 4,
        SCENE_NODE_PROPERTY_TYPE_QUAT    = 5,
        SCENE_NODE_PROPERTY_TYPE_BOOLEAN = 6,
        SCENE_NODE_PROPERTY_TYPE_TEXT    = 7,
    };

    struct SceneNodeProperty
    {
        qvHashId              m_NameHash;
        SceneNodePropertyType m_Type;
        union
        {
            double         m_Number;
            qvHashId       m_Hash;
            qvMessage::URL m_URL;
            // Up to four floats: vector3 (x, y, z), vector4 and quat (x, y, z, w).
            float          m_V4[4];
            bool           m_Bool;
            // Owned by the component; valid until the next call of the iterator.
            const char*    m_Text;
        } m_Value;
    };

    // Walks the properties of one node. The type's property iterator stores the node, index 0
    // and its next function; each call of m_FnIterateNext writes m_Property and returns true,
    // or returns false at the end.
    struct SceneNodePropertyIterator
    {
        SceneNodeProperty m_Property;
        SceneNode*        m_Node;
        // Iterator state: the index of the next property.
        uint64_t          m_Next;
        bool (*m_FnIterateNext)(SceneNodePropertyIterator* it);
    };

    // The two callbacks of a ComponentType record: they start an iteration over the node given.
    typedef void (*FIteratorChildren)(SceneNodeIterator* it, SceneNode* node);
    typedef void (*FIteratorProperties)(SceneNodePropertyIterator* it, SceneNode* node);
}

#endif
