// The host interface fields of a ZEPImplUsbnicInterface (index, name and
// enabled-here flag), for tests that start a host-side step from a given
// state. Reached through the explicit instantiation of a template with the
// members' addresses, where access is not checked.
#ifndef ZEP_TESTS_USBNIC_FIELDS_H
#define ZEP_TESTS_USBNIC_FIELDS_H

#include <string>

#include "ZEPImplUsbnicInterface.h"

namespace usbnic_fields {

template <typename Tag, typename Tag::type Member>
struct Expose {
    friend typename Tag::type Pointer(Tag) { return Member; }
};

struct IndexTag {
    using type = int ZEPImplUsbnicInterface::*;
    friend type Pointer(IndexTag);
};
struct NameTag {
    using type = std::string ZEPImplUsbnicInterface::*;
    friend type Pointer(NameTag);
};
struct EnabledHereTag {
    using type = bool ZEPImplUsbnicInterface::*;
    friend type Pointer(EnabledHereTag);
};

template struct Expose<IndexTag, &ZEPImplUsbnicInterface::m_iInterfaceIndex>;
template struct Expose<NameTag, &ZEPImplUsbnicInterface::m_interfaceName>;
template struct Expose<EnabledHereTag, &ZEPImplUsbnicInterface::m_bEnabledHere>;

inline int& Index(ZEPImplUsbnicInterface& object)
{
    return object.*Pointer(IndexTag());
}
inline std::string& Name(ZEPImplUsbnicInterface& object)
{
    return object.*Pointer(NameTag());
}
inline bool& EnabledHere(ZEPImplUsbnicInterface& object)
{
    return object.*Pointer(EnabledHereTag());
}

}  // namespace usbnic_fields

#endif
