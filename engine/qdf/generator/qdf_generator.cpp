// protoc-gen-qdf: turns a proto2 schema into qdf records and descriptors.
//
// For "<dir>/<name>.proto" it writes "<dir>/<name>_qdf.h" (the records, nested enumerations and
// declarations) and "<dir>/<name>_qdf.cpp" (the field tables, descriptors and registrars). The
// records follow the qdf record layout; offsets and sizes are left to the compiler through
// offsetof and sizeof, so descriptors always agree with the records they describe.
//
// Namespace: a schema of package "render" lands in qvRenderQDF, "game_object" in
// qvGameObjectQDF ("qv" + CamelCase of the package + "QDF"). A package already of that form is
// used as it is.
//
// Anything the loader and saver cannot read back exactly is refused with an error that names the
// schema and the field, and protoc then fails the build.

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <qvsdk/qvlib/hash.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pb = google::protobuf;

namespace
{
    const int MAX_FIELDS = 128;
    const int MAX_FIELD_NUMBER = (1 << 22) - 1;

    // Any refusal; caught in Generate and handed to protoc as the error text.
    struct SchemaError : std::runtime_error
    {
        explicit SchemaError(const std::string& what) : std::runtime_error(what) {}
    };

    std::string CamelCase(const std::string& name)
    {
        std::string out;
        bool upper = true;
        for (char c : name)
        {
            if (c == '_')
            {
                upper = true;
                continue;
            }
            out += upper ? (char)toupper((unsigned char)c) : c;
            upper = false;
        }
        return out;
    }

    std::string Namespace(const pb::FileDescriptor* file)
    {
        const std::string& package = file->package();
        if (package.empty())
            throw SchemaError(file->name() + ": a qdf schema needs a package (it names the C++ namespace)");
        if (package.size() > 5 && package.compare(0, 2, "qv") == 0 &&
            package.compare(package.size() - 3, 3, "QDF") == 0 && package.find('.') == std::string::npos)
            return package;
        std::string flat = package;
        for (char& c : flat)
            if (c == '.')
                c = '_';
        return "qv" + CamelCase(flat) + "QDF";
    }

    // "Outer::Inner" below the namespace.
    std::string ScopedName(const pb::Descriptor* message)
    {
        std::string name = CamelCase(message->name());
        for (const pb::Descriptor* p = message->containing_type(); p; p = p->containing_type())
            name = CamelCase(p->name()) + "::" + name;
        return name;
    }

    std::string ScopedName(const pb::EnumDescriptor* e)
    {
        std::string name = CamelCase(e->name());
        if (e->containing_type())
            name = ScopedName(e->containing_type()) + "::" + name;
        return name;
    }

    // Namespace-level symbol of a descriptor object: "Outer_Inner_DESCRIPTOR".
    template <typename D>
    std::string DescriptorSymbol(const D* d)
    {
        std::string scoped = ScopedName(d);
        std::string out;
        for (size_t i = 0; i < scoped.size(); ++i)
        {
            if (scoped.compare(i, 2, "::") == 0)
            {
                out += '_';
                ++i;
            }
            else
                out += scoped[i];
        }
        return out + "_DESCRIPTOR";
    }

    template <typename D>
    std::string Qualified(const D* d)
    {
        return "::" + Namespace(d->file()) + "::" + ScopedName(d);
    }

    template <typename D>
    std::string QualifiedSymbol(const D* d)
    {
        return "::" + Namespace(d->file()) + "::" + DescriptorSymbol(d);
    }

    std::string SchemaFileSymbol(const pb::FileDescriptor* file)
    {
        std::string path = file->name();
        if (path.size() > 6 && path.compare(path.size() - 6, 6, ".proto") == 0)
            path.resize(path.size() - 6);
        std::string out = "QDF_SCHEMA_";
        for (char c : path)
            out += isalnum((unsigned char)c) ? c : '_';
        return out;
    }

    std::string StripProto(const std::string& path)
    {
        if (path.size() > 6 && path.compare(path.size() - 6, 6, ".proto") == 0)
            return path.substr(0, path.size() - 6);
        return path;
    }

    // A C string literal holding exactly these bytes. Everything outside plain printable ASCII is
    // written as a three-digit octal escape, which cannot swallow a following digit; '?' is
    // escaped so that no trigraph can form.
    std::string CLiteral(const std::string& bytes)
    {
        std::string out = "\"";
        for (unsigned char c : bytes)
        {
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?')
            {
                out += (char)c;
            }
            else
            {
                char buf[8];
                snprintf(buf, sizeof(buf), "\\%03o", c);
                out += buf;
            }
        }
        return out + "\"";
    }

    std::string Hex32(uint32_t v)
    {
        char buf[16];
        snprintf(buf, sizeof(buf), "0x%08xu", v);
        return buf;
    }

    std::string Hex64(uint64_t v)
    {
        char buf[32];
        snprintf(buf, sizeof(buf), "0x%016llxull", (unsigned long long)v);
        return buf;
    }

    const char* TypeName(pb::FieldDescriptor::Type type) { return pb::FieldDescriptor::TypeName(type); }

    // "qvQDF::TYPE_FLOAT": the qdf enumerators share protobuf's numbering.
    std::string TypeEnumerator(pb::FieldDescriptor::Type type)
    {
        std::string name = TypeName(type);
        for (char& c : name)
            c = (char)toupper((unsigned char)c);
        return "qvQDF::TYPE_" + name;
    }

    std::string LabelEnumerator(pb::FieldDescriptor::Label label)
    {
        switch (label)
        {
        case pb::FieldDescriptor::LABEL_REQUIRED: return "qvQDF::LABEL_REQUIRED";
        case pb::FieldDescriptor::LABEL_REPEATED: return "qvQDF::LABEL_REPEATED";
        default: return "qvQDF::LABEL_OPTIONAL";
        }
    }

    bool Supported(pb::FieldDescriptor::Type type)
    {
        switch (type)
        {
        case pb::FieldDescriptor::TYPE_DOUBLE:
        case pb::FieldDescriptor::TYPE_FLOAT:
        case pb::FieldDescriptor::TYPE_INT64:
        case pb::FieldDescriptor::TYPE_UINT64:
        case pb::FieldDescriptor::TYPE_INT32:
        case pb::FieldDescriptor::TYPE_BOOL:
        case pb::FieldDescriptor::TYPE_STRING:
        case pb::FieldDescriptor::TYPE_MESSAGE:
        case pb::FieldDescriptor::TYPE_BYTES:
        case pb::FieldDescriptor::TYPE_UINT32:
        case pb::FieldDescriptor::TYPE_ENUM:
            return true;
        default:
            return false;
        }
    }

    std::string FieldPath(const pb::FieldDescriptor* field)
    {
        return field->file()->name() + ": field " + field->containing_type()->full_name() + "." + field->name();
    }

    // True when ancestor is message itself or one of its containing types.
    bool IsSelfOrAncestor(const pb::Descriptor* ancestor, const pb::Descriptor* message)
    {
        for (const pb::Descriptor* p = message; p; p = p->containing_type())
            if (p == ancestor)
                return true;
        return false;
    }

    class FileGenerator
    {
    public:
        explicit FileGenerator(const pb::FileDescriptor* file) : m_File(file), m_Namespace(Namespace(file)) {}

        void Validate()
        {
            if (m_File->syntax() != pb::FileDescriptor::SYNTAX_PROTO2)
                throw SchemaError(m_File->name() + ": qdf schemas are proto2 (required, optional and repeated keep their meaning there)");
            if (m_File->extension_count() > 0)
                throw SchemaError(m_File->name() + ": extensions are not supported by qdf");
            CheckNames(m_File->message_type_count(), [&](int i) { return m_File->message_type(i); }, m_File->name());
            for (int i = 0; i < m_File->enum_type_count(); ++i)
                m_AllEnums.push_back(m_File->enum_type(i));
            for (int i = 0; i < m_File->message_type_count(); ++i)
                ValidateMessage(m_File->message_type(i));
        }

        std::string Header()
        {
            std::ostringstream out;
            std::string guard = "QDF_GENERATED_" + SchemaFileSymbol(m_File).substr(11) + "_QDF_H";
            for (char& c : guard)
                c = (char)toupper((unsigned char)c);
            out << "// Generated by protoc-gen-qdf from " << m_File->name() << ". Do not edit.\n";
            out << "#ifndef " << guard << "\n#define " << guard << "\n\n";
            out << "#include <stdint.h>\n\n#include <qdf/qdf.h>\n";
            for (int i = 0; i < m_File->dependency_count(); ++i)
            {
                const pb::FileDescriptor* dep = m_File->dependency(i);
                if (dep->name().compare(0, 16, "google/protobuf/") == 0)
                    continue;
                out << "#include \"" << StripProto(dep->name()) << "_qdf.h\"\n";
            }
            out << "\nnamespace " << m_Namespace << "\n{\n";
            for (int i = 0; i < m_File->enum_type_count(); ++i)
                EmitEnum(out, m_File->enum_type(i), "    ");
            for (int i = 0; i < m_File->message_type_count(); ++i)
                out << "    struct " << CamelCase(m_File->message_type(i)->name()) << ";\n";
            out << "\n";
            std::vector<const pb::Descriptor*> top;
            for (int i = 0; i < m_File->message_type_count(); ++i)
                top.push_back(m_File->message_type(i));
            for (const pb::Descriptor* m : Order(top, nullptr))
                EmitStruct(out, m, "    ");

            for (const pb::Descriptor* m : m_AllMessages)
                out << "    extern qvQDF::Descriptor " << DescriptorSymbol(m) << ";\n";
            for (const pb::EnumDescriptor* e : m_AllEnums)
                out << "    extern const qvQDF::EnumDescriptor " << DescriptorSymbol(e) << ";\n";
            out << "}\n\n";
            out << "extern const qvQDF::SchemaFile " << SchemaFileSymbol(m_File) << ";\n\n";
            out << "#endif\n";
            return out.str();
        }

        std::string Source()
        {
            std::ostringstream out;
            out << "// Generated by protoc-gen-qdf from " << m_File->name() << ". Do not edit.\n";
            out << "#include \"" << StripProto(m_File->name()) << "_qdf.h\"\n\n#include <stddef.h>\n\n";
            out << "namespace " << m_Namespace << "\n{\n";
            for (const pb::EnumDescriptor* e : m_AllEnums)
                EmitEnumDescriptor(out, e);
            for (const pb::Descriptor* m : m_AllMessages)
                EmitMessageDescriptor(out, m);
            out << "}\n\n";

            std::string file_symbol = SchemaFileSymbol(m_File);
            if (!m_AllMessages.empty())
            {
                out << "static qvQDF::Descriptor* const " << file_symbol << "_MESSAGES[] = {\n";
                for (const pb::Descriptor* m : m_AllMessages)
                    out << "    &" << QualifiedSymbol(m) << ",\n";
                out << "};\n";
            }
            if (!m_AllEnums.empty())
            {
                out << "static const qvQDF::EnumDescriptor* const " << file_symbol << "_ENUMS[] = {\n";
                for (const pb::EnumDescriptor* e : m_AllEnums)
                    out << "    &" << QualifiedSymbol(e) << ",\n";
                out << "};\n";
            }
            out << "extern const qvQDF::SchemaFile " << file_symbol << " = {\n";
            out << "    " << CLiteral(m_File->name()) << ",\n";
            out << "    " << (m_AllMessages.empty() ? "0" : file_symbol + "_MESSAGES") << ", " << m_AllMessages.size() << ",\n";
            out << "    " << (m_AllEnums.empty() ? "0" : file_symbol + "_ENUMS") << ", " << m_AllEnums.size() << ",\n";
            out << "};\n";
            return out.str();
        }

    private:
        template <typename GET>
        void CheckNames(int count, GET get, const std::string& where)
        {
            std::set<std::string> names;
            for (int i = 0; i < count; ++i)
            {
                std::string name = CamelCase(get(i)->name());
                if (!names.insert(name).second)
                    throw SchemaError(where + ": two message types map to the record name " + name);
            }
        }

        void ValidateMessage(const pb::Descriptor* message)
        {
            const std::string where = m_File->name() + ": message " + message->full_name();
            if (message->options().map_entry())
                throw SchemaError(where + ": map fields are not supported by qdf");
            if (message->field_count() > MAX_FIELDS)
                throw SchemaError(where + " has " + std::to_string(message->field_count()) +
                                  " fields; qdf messages have at most " + std::to_string(MAX_FIELDS));
            if (message->extension_count() > 0)
                throw SchemaError(where + ": extensions are not supported by qdf");
            if (message->oneof_decl_count() > 0)
                throw SchemaError(where + ": oneof is not supported by qdf");

            m_AllMessages.push_back(message);
            for (int i = 0; i < message->enum_type_count(); ++i)
                m_AllEnums.push_back(message->enum_type(i));

            std::set<std::string> members;
            for (int i = 0; i < message->field_count(); ++i)
            {
                const pb::FieldDescriptor* field = message->field(i);
                if (!Supported(field->type()))
                    throw SchemaError(FieldPath(field) + " has type " + TypeName(field->type()) +
                                      ", which qdf does not support");
                if (field->number() > MAX_FIELD_NUMBER)
                    throw SchemaError(FieldPath(field) + " has number " + std::to_string(field->number()) +
                                      "; qdf field numbers are at most " + std::to_string(MAX_FIELD_NUMBER));
                if (field->is_repeated() && field->type() == pb::FieldDescriptor::TYPE_BYTES)
                    throw SchemaError(FieldPath(field) + ": repeated bytes are not supported by qdf");
                if (field->is_repeated() && field->options().packed())
                    throw SchemaError(FieldPath(field) + ": packed repeated fields are not supported by qdf");
                if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE && !field->is_repeated() &&
                    IsSelfOrAncestor(field->message_type(), message))
                    throw SchemaError(FieldPath(field) + " embeds " + field->message_type()->full_name() +
                                      " inside itself; only a repeated field can refer back to its own message");
                if (!members.insert(CamelCase(field->name())).second)
                    throw SchemaError(FieldPath(field) + " maps to the member m_" + CamelCase(field->name()) +
                                      ", which another field already uses");
            }
            CheckNames(message->nested_type_count(), [&](int i) { return message->nested_type(i); }, where);
            for (int i = 0; i < message->nested_type_count(); ++i)
                ValidateMessage(message->nested_type(i));
        }

        // The child of scope (null: the file) whose subtree holds message, or null.
        static const pb::Descriptor* ChildOf(const pb::Descriptor* scope, const pb::Descriptor* message)
        {
            for (const pb::Descriptor* p = message; p; p = p->containing_type())
                if (p->containing_type() == scope)
                    return p;
            return nullptr;
        }

        // Every (used message, needs a complete type) of fields in the subtree of message, with
        // enums standing for their containing message (or nothing for file-level enums).
        static void CollectUses(const pb::Descriptor* message, std::vector<std::pair<const pb::Descriptor*, bool>>& uses)
        {
            for (int i = 0; i < message->field_count(); ++i)
            {
                const pb::FieldDescriptor* field = message->field(i);
                if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE)
                    uses.emplace_back(field->message_type(), !field->is_repeated());
                else if (field->type() == pb::FieldDescriptor::TYPE_ENUM && field->enum_type()->containing_type())
                    uses.emplace_back(field->enum_type()->containing_type(), true);
            }
            for (int i = 0; i < message->nested_type_count(); ++i)
                CollectUses(message->nested_type(i), uses);
        }

        // Siblings in an order C++ can define them in: a record comes after every sibling whose
        // complete type it needs (an embedded sub-record, an enum nested in it, or a type nested
        // in it). Ties keep schema order.
        std::vector<const pb::Descriptor*> Order(const std::vector<const pb::Descriptor*>& children, const pb::Descriptor* scope)
        {
            std::map<const pb::Descriptor*, std::set<const pb::Descriptor*>> needs;
            for (const pb::Descriptor* child : children)
            {
                std::vector<std::pair<const pb::Descriptor*, bool>> uses;
                CollectUses(child, uses);
                for (const auto& use : uses)
                {
                    if (use.first->file() != m_File)
                        continue;
                    const pb::Descriptor* owner = ChildOf(scope, use.first);
                    if (!owner || owner == child)
                        continue;
                    // A pointer to a sibling itself only needs the forward declaration.
                    if (!use.second && owner == use.first)
                        continue;
                    needs[child].insert(owner);
                }
            }
            std::vector<const pb::Descriptor*> ordered;
            std::set<const pb::Descriptor*> done;
            while (ordered.size() < children.size())
            {
                bool progress = false;
                for (const pb::Descriptor* child : children)
                {
                    if (done.count(child))
                        continue;
                    bool ready = true;
                    for (const pb::Descriptor* need : needs[child])
                        ready = ready && done.count(need);
                    if (ready)
                    {
                        ordered.push_back(child);
                        done.insert(child);
                        progress = true;
                        break;
                    }
                }
                if (!progress)
                {
                    std::string names;
                    for (const pb::Descriptor* child : children)
                        if (!done.count(child))
                            names += (names.empty() ? "" : ", ") + child->full_name();
                    throw SchemaError(m_File->name() + ": the messages " + names +
                                      " embed each other, so no record layout exists for them");
                }
            }
            return ordered;
        }

        static void EmitEnum(std::ostream& out, const pb::EnumDescriptor* e, const std::string& indent)
        {
            out << indent << "enum " << CamelCase(e->name()) << " : int32_t\n" << indent << "{\n";
            for (int i = 0; i < e->value_count(); ++i)
                out << indent << "    " << e->value(i)->name() << " = " << e->value(i)->number() << ",\n";
            out << indent << "};\n\n";
        }

        static std::string ElementType(const pb::FieldDescriptor* field)
        {
            switch (field->type())
            {
            case pb::FieldDescriptor::TYPE_DOUBLE: return "double";
            case pb::FieldDescriptor::TYPE_FLOAT: return "float";
            case pb::FieldDescriptor::TYPE_INT64: return "int64_t";
            case pb::FieldDescriptor::TYPE_UINT64: return "uint64_t";
            case pb::FieldDescriptor::TYPE_INT32: return "int32_t";
            case pb::FieldDescriptor::TYPE_UINT32: return "uint32_t";
            case pb::FieldDescriptor::TYPE_BOOL: return "bool";
            case pb::FieldDescriptor::TYPE_STRING: return "const char*";
            case pb::FieldDescriptor::TYPE_ENUM: return Qualified(field->enum_type());
            case pb::FieldDescriptor::TYPE_MESSAGE: return Qualified(field->message_type());
            case pb::FieldDescriptor::TYPE_BYTES: return "uint8_t";
            default: throw SchemaError(FieldPath(field) + ": unsupported type");
            }
        }

        void EmitStruct(std::ostream& out, const pb::Descriptor* m, const std::string& indent)
        {
            const std::string inner = indent + "    ";
            out << indent << "struct " << CamelCase(m->name()) << "\n" << indent << "{\n";
            for (int i = 0; i < m->enum_type_count(); ++i)
                EmitEnum(out, m->enum_type(i), inner);
            std::vector<const pb::Descriptor*> nested;
            for (int i = 0; i < m->nested_type_count(); ++i)
            {
                nested.push_back(m->nested_type(i));
                out << inner << "struct " << CamelCase(m->nested_type(i)->name()) << ";\n";
            }
            for (const pb::Descriptor* n : Order(nested, m))
                EmitStruct(out, n, inner);
            for (int i = 0; i < m->field_count(); ++i)
            {
                const pb::FieldDescriptor* field = m->field(i);
                std::string member = "m_" + CamelCase(field->name());
                std::string element = ElementType(field);
                if (field->is_repeated() || field->type() == pb::FieldDescriptor::TYPE_BYTES)
                    out << inner << "struct\n" << inner << "{\n"
                        << inner << "    " << element << "* m_Data;\n"
                        << inner << "    uint32_t m_Count;\n"
                        << inner << "} " << member << ";\n";
                else
                    out << inner << element << " " << member << ";\n";
            }
            out << "\n" << inner << "static qvQDF::Descriptor* m_QDFDescriptor;\n";
            out << indent << "};\n\n";
        }

        // The name of a static holding the field's default, or "0" when it has none (or, for an
        // enum, when its implied default is 0).
        std::string EmitDefault(std::ostream& out, const pb::FieldDescriptor* field, const std::string& symbol)
        {
            if (field->is_repeated() || field->type() == pb::FieldDescriptor::TYPE_MESSAGE)
                return "0";
            if (field->type() == pb::FieldDescriptor::TYPE_STRING)
                return CLiteral(field->has_default_value() ? field->default_value_string() : std::string());
            // A proto2 enum without a stated default defaults to its first declared value, which
            // need not be 0 (every protobuf reader assumes it): such a field gets that default.
            bool implied_enum_default = field->type() == pb::FieldDescriptor::TYPE_ENUM &&
                                        field->default_value_enum()->number() != 0;
            if (!field->has_default_value() && !implied_enum_default)
                return "0";
            if (field->type() == pb::FieldDescriptor::TYPE_BYTES)
                return CLiteral(field->default_value_string());

            std::string name = symbol + "_" + std::to_string(field->number()) + "_DEFAULT";
            switch (field->type())
            {
            case pb::FieldDescriptor::TYPE_DOUBLE:
            {
                double d = field->default_value_double();
                uint64_t bits;
                memcpy(&bits, &d, 8);
                out << "    static const uint64_t " << name << " = " << Hex64(bits) << ";\n";
                break;
            }
            case pb::FieldDescriptor::TYPE_FLOAT:
            {
                float f = field->default_value_float();
                uint32_t bits;
                memcpy(&bits, &f, 4);
                out << "    static const uint32_t " << name << " = " << Hex32(bits) << ";\n";
                break;
            }
            case pb::FieldDescriptor::TYPE_INT64:
                out << "    static const uint64_t " << name << " = " << Hex64((uint64_t)field->default_value_int64()) << ";\n";
                break;
            case pb::FieldDescriptor::TYPE_UINT64:
                out << "    static const uint64_t " << name << " = " << Hex64(field->default_value_uint64()) << ";\n";
                break;
            case pb::FieldDescriptor::TYPE_INT32:
                out << "    static const uint32_t " << name << " = " << Hex32((uint32_t)field->default_value_int32()) << ";\n";
                break;
            case pb::FieldDescriptor::TYPE_UINT32:
                out << "    static const uint32_t " << name << " = " << Hex32(field->default_value_uint32()) << ";\n";
                break;
            case pb::FieldDescriptor::TYPE_ENUM:
                out << "    static const uint32_t " << name << " = " << Hex32((uint32_t)field->default_value_enum()->number()) << ";\n";
                break;
            case pb::FieldDescriptor::TYPE_BOOL:
                out << "    static const uint8_t " << name << " = " << (field->default_value_bool() ? 1 : 0) << ";\n";
                break;
            default:
                throw SchemaError(FieldPath(field) + ": unsupported default");
            }
            return "&" + name;
        }

        void EmitMessageDescriptor(std::ostream& out, const pb::Descriptor* m)
        {
            const std::string symbol = DescriptorSymbol(m);
            const std::string record = ScopedName(m);
            std::vector<std::string> defaults;
            for (int i = 0; i < m->field_count(); ++i)
                defaults.push_back(EmitDefault(out, m->field(i), symbol.substr(0, symbol.size() - 11)));
            std::string fields = "0";
            if (m->field_count() > 0)
            {
                fields = symbol.substr(0, symbol.size() - 11) + "_FIELDS";
                out << "    static const qvQDF::FieldDescriptor " << fields << "[] = {\n";
                for (int i = 0; i < m->field_count(); ++i)
                {
                    const pb::FieldDescriptor* field = m->field(i);
                    out << "        { " << CLiteral(field->name()) << ", " << field->number() << ", " << TypeEnumerator(field->type())
                        << ", " << LabelEnumerator(field->label()) << ", "
                        << (field->type() == pb::FieldDescriptor::TYPE_MESSAGE ? "&" + QualifiedSymbol(field->message_type()) : std::string("0"))
                        << ", (uint32_t)offsetof(" << record << ", m_" << CamelCase(field->name()) << "), "
                        << defaults[i] << " },\n";
                }
                out << "    };\n";
            }
            const std::string qualified = m_Namespace + "::" + record;
            out << "    qvQDF::Descriptor " << symbol << " = { 1, 0, " << CLiteral(m->name()) << ", "
                << Hex64(qvHashString64(m->name().c_str())) << ", (uint32_t)sizeof(" << record << "), " << fields
                << ", " << m->field_count() << ", 0, " << CLiteral(qualified) << " };\n";
            out << "    qvQDF::Descriptor* " << record << "::m_QDFDescriptor = &" << symbol << ";\n";
            out << "    static qvQDF::Registrar " << symbol << "_REGISTRAR(&" << symbol << ");\n\n";
        }

        void EmitEnumDescriptor(std::ostream& out, const pb::EnumDescriptor* e)
        {
            if (e->value_count() > 255)
                throw SchemaError(m_File->name() + ": enum " + e->full_name() + " has more than 255 values");
            const std::string symbol = DescriptorSymbol(e);
            const std::string values = symbol.substr(0, symbol.size() - 11) + "_VALUES";
            out << "    static const qvQDF::EnumValueDescriptor " << values << "[] = {\n";
            for (int i = 0; i < e->value_count(); ++i)
                out << "        { " << CLiteral(e->value(i)->name()) << ", " << e->value(i)->number() << " },\n";
            out << "    };\n";
            out << "    const qvQDF::EnumDescriptor " << symbol << " = { 1, 0, " << CLiteral(e->name()) << ", " << values
                << ", " << e->value_count() << " };\n\n";
        }

        const pb::FileDescriptor* m_File;
        std::string m_Namespace;
        // Depth-first in schema order: the order of the descriptor tables in the source.
        std::vector<const pb::Descriptor*> m_AllMessages;
        std::vector<const pb::EnumDescriptor*> m_AllEnums;
    };

    void Write(pb::compiler::GeneratorContext* context, const std::string& name, const std::string& text)
    {
        std::unique_ptr<pb::io::ZeroCopyOutputStream> stream(context->Open(name));
        const char* data = text.data();
        size_t left = text.size();
        while (left > 0)
        {
            void* buffer;
            int size;
            if (!stream->Next(&buffer, &size))
                throw SchemaError("cannot write " + name);
            size_t n = left < (size_t)size ? left : (size_t)size;
            memcpy(buffer, data, n);
            data += n;
            left -= n;
            if (n < (size_t)size)
                stream->BackUp((int)((size_t)size - n));
        }
    }

    class QDFGenerator : public pb::compiler::CodeGenerator
    {
    public:
        bool Generate(const pb::FileDescriptor* file, const std::string& /*parameter*/,
                      pb::compiler::GeneratorContext* context, std::string* error) const override
        {
            try
            {
                FileGenerator generator(file);
                generator.Validate();
                std::string header = generator.Header();
                std::string source = generator.Source();
                Write(context, StripProto(file->name()) + "_qdf.h", header);
                Write(context, StripProto(file->name()) + "_qdf.cpp", source);
                return true;
            }
            catch (const SchemaError& e)
            {
                *error = e.what();
                return false;
            }
        }
    };
}

int main(int argc, char* argv[])
{
    QDFGenerator generator;
    return pb::compiler::PluginMain(argc, argv, &generator);
}
