#pragma once
// A read-only view of a tinygltf JSON value that never fails: a member of something that
// is not an object, or an element past an array's end, is a null value. tinygltf's own
// Get asserts that the value has the right type, and a file decides the types.

#include <tiny_gltf.h>

#include <string>
#include <vector>

namespace faceimport {

class Json {
public:
    explicit Json(const tinygltf::Value& value) : m_pValue(&value) {}

    Json Get(const std::string& key) const {
        return m_pValue->IsObject() && m_pValue->Has(key) ? Json(m_pValue->Get(key)) : Json(Null());
    }
    Json Get(int index) const {
        return m_pValue->IsArray() && index >= 0 && size_t(index) < m_pValue->ArrayLen()
                   ? Json(m_pValue->Get(index))
                   : Json(Null());
    }
    bool Has(const std::string& key) const { return m_pValue->IsObject() && m_pValue->Has(key); }
    bool IsObject() const { return m_pValue->IsObject(); }
    bool IsArray() const { return m_pValue->IsArray(); }
    bool IsInt() const { return m_pValue->IsInt(); }
    bool IsNumber() const { return m_pValue->IsNumber(); }
    bool IsString() const { return m_pValue->IsString(); }
    size_t ArrayLen() const { return m_pValue->IsArray() ? m_pValue->ArrayLen() : 0; }
    std::vector<std::string> Keys() const {
        return m_pValue->IsObject() ? m_pValue->Keys() : std::vector<std::string>();
    }
    int GetNumberAsInt() const { return m_pValue->IsNumber() ? m_pValue->GetNumberAsInt() : 0; }
    double GetNumberAsDouble() const {
        return m_pValue->IsNumber() ? m_pValue->GetNumberAsDouble() : 0.0;
    }
    std::string String() const {
        return m_pValue->IsString() ? m_pValue->Get<std::string>() : std::string();
    }

private:
    static const tinygltf::Value& Null() {
        static const tinygltf::Value s_null;
        return s_null;
    }
    const tinygltf::Value* m_pValue;
};

} // namespace faceimport
