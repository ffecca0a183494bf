// Exception objects: records, the class table and creation without raising.
//
// Every creation path here uses non-raising allocations and falls back to
// the interpreter state's emergency exception object and the shared empty
// tuple, so raising MemoryError never needs memory.
#include "py/objexcept.h"

#include <cstring>

#include "py/misc.h"
#include "py/omstate.h"

OM_WEAK_TYPE_REF(objexcept_tuple_type_ref_, om_type_tuple);

OM_DEFINE_CONST_OBJ_TYPE(om_type_traceback, OM_QSTR_traceback, OM_TYPE_FLAG_NONE);

const om_obj_traceback_t om_const_empty_traceback_obj = {{&om_type_traceback}, 0, 0, nullptr};

// ---- The class table ----------------------------------------------------------

// The qstr is spelled out so that the interned-string generator sees it.
#define OM_DEFINE_EXCEPTION(name, name_qstr, base)                          \
    OM_DEFINE_CONST_OBJ_TYPE(om_type_##name, name_qstr, OM_TYPE_FLAG_NONE, \
                             OM_SLOT(parent, static_cast<const void *>(&om_type_##base)))

OM_DEFINE_CONST_OBJ_TYPE(om_type_BaseException, OM_QSTR_BaseException, OM_TYPE_FLAG_NONE);
OM_DEFINE_EXCEPTION(SystemExit, OM_QSTR_SystemExit, BaseException);
OM_DEFINE_EXCEPTION(KeyboardInterrupt, OM_QSTR_KeyboardInterrupt, BaseException);
OM_DEFINE_EXCEPTION(GeneratorExit, OM_QSTR_GeneratorExit, BaseException);
OM_DEFINE_EXCEPTION(ReloadException, OM_QSTR_ReloadException, BaseException);
OM_DEFINE_EXCEPTION(Exception, OM_QSTR_Exception, BaseException);
OM_DEFINE_EXCEPTION(ArithmeticError, OM_QSTR_ArithmeticError, Exception);
OM_DEFINE_EXCEPTION(AssertionError, OM_QSTR_AssertionError, Exception);
OM_DEFINE_EXCEPTION(AttributeError, OM_QSTR_AttributeError, Exception);
OM_DEFINE_EXCEPTION(EOFError, OM_QSTR_EOFError, Exception);
OM_DEFINE_EXCEPTION(ImportError, OM_QSTR_ImportError, Exception);
OM_DEFINE_EXCEPTION(LookupError, OM_QSTR_LookupError, Exception);
OM_DEFINE_EXCEPTION(MemoryError, OM_QSTR_MemoryError, Exception);
OM_DEFINE_EXCEPTION(NameError, OM_QSTR_NameError, Exception);
OM_DEFINE_EXCEPTION(OSError, OM_QSTR_OSError, Exception);
OM_DEFINE_EXCEPTION(RuntimeError, OM_QSTR_RuntimeError, Exception);
OM_DEFINE_EXCEPTION(StopAsyncIteration, OM_QSTR_StopAsyncIteration, Exception);
OM_DEFINE_EXCEPTION(StopIteration, OM_QSTR_StopIteration, Exception);
OM_DEFINE_EXCEPTION(SyntaxError, OM_QSTR_SyntaxError, Exception);
OM_DEFINE_EXCEPTION(TypeError, OM_QSTR_TypeError, Exception);
OM_DEFINE_EXCEPTION(ValueError, OM_QSTR_ValueError, Exception);
OM_DEFINE_EXCEPTION(Warning, OM_QSTR_Warning, Exception);
OM_DEFINE_EXCEPTION(OverflowError, OM_QSTR_OverflowError, ArithmeticError);
OM_DEFINE_EXCEPTION(ZeroDivisionError, OM_QSTR_ZeroDivisionError, ArithmeticError);
OM_DEFINE_EXCEPTION(IndexError, OM_QSTR_IndexError, LookupError);
OM_DEFINE_EXCEPTION(KeyError, OM_QSTR_KeyError, LookupError);
OM_DEFINE_EXCEPTION(ConnectionError, OM_QSTR_ConnectionError, OSError);
OM_DEFINE_EXCEPTION(TimeoutError, OM_QSTR_TimeoutError, OSError);
OM_DEFINE_EXCEPTION(BrokenPipeError, OM_QSTR_BrokenPipeError, ConnectionError);
OM_DEFINE_EXCEPTION(NotImplementedError, OM_QSTR_NotImplementedError, RuntimeError);
OM_DEFINE_EXCEPTION(IndentationError, OM_QSTR_IndentationError, SyntaxError);
OM_DEFINE_EXCEPTION(UnicodeError, OM_QSTR_UnicodeError, ValueError);
OM_DEFINE_EXCEPTION(FutureWarning, OM_QSTR_FutureWarning, Warning);

// ---- Creation -------------------------------------------------------------------

void om_obj_exception_initialize0(om_obj_exception_t *obj, const om_obj_type_t *type) {
    obj->base.type = type;
    obj->args = const_cast<om_obj_tuple_t *>(&om_const_empty_tuple_obj_);
    obj->traceback = const_cast<om_obj_traceback_t *>(&om_const_empty_traceback_obj);
    obj->cause = OM_OBJ_NULL;
    obj->context = OM_OBJ_NULL;
    obj->suppress_context = false;
    obj->marked = false;
}

om_obj_t om_obj_new_exception(const om_obj_type_t *type) {
    return om_obj_new_exception_args(type, 0, nullptr);
}

om_obj_t om_obj_new_exception_args(const om_obj_type_t *type, size_t n, const om_obj_t *args) {
    om_obj_exception_t *exc = static_cast<om_obj_exception_t *>(m_malloc_maybe(sizeof(om_obj_exception_t)));
    if (exc == nullptr) {
        // Valid until the next out-of-memory raise reuses it.
        exc = &OM_STATE_VM(om_emergency_exception_obj);
    }
    om_obj_exception_initialize0(exc, type);
    if (n > 0) {
        om_obj_tuple_t *tuple =
            static_cast<om_obj_tuple_t *>(m_malloc_maybe(sizeof(om_obj_tuple_t) + n * sizeof(om_obj_t)));
        if (tuple != nullptr) {
            tuple->base.type = &objexcept_tuple_type_ref_;
            tuple->len = n;
            std::memcpy(tuple->items, args, n * sizeof(om_obj_t));
            exc->args = tuple;
        }
    }
    return om_obj_from_ptr(exc);
}

// ---- Queries ----------------------------------------------------------------------

// The base of t, or null at the root or when the base is not a single type
// (a tuple of bases, which user classes may have).
static const om_obj_type_t *exception_parent(const om_obj_type_t *t) {
    if (!OM_OBJ_TYPE_HAS_SLOT(t, parent)) {
        return nullptr;
    }
    const om_obj_base_t *parent = static_cast<const om_obj_base_t *>(OM_OBJ_TYPE_GET_SLOT(t, parent));
    if (parent == nullptr || parent->type != &om_type_type) {
        return nullptr;
    }
    return reinterpret_cast<const om_obj_type_t *>(parent);
}

static bool type_derives_from(const om_obj_type_t *t, const om_obj_type_t *base) {
    for (; t != nullptr; t = exception_parent(t)) {
        if (t == base) {
            return true;
        }
    }
    return false;
}

static bool is_type_object(om_obj_t obj) {
    return om_obj_is_obj(obj) && om_obj_to_ptr<om_obj_base_t>(obj)->type == &om_type_type;
}

bool om_obj_is_exception_type(om_obj_t obj) {
    return is_type_object(obj) && type_derives_from(om_obj_to_ptr<om_obj_type_t>(obj), &om_type_BaseException);
}

bool om_obj_is_exception_instance(om_obj_t obj) {
    return om_obj_is_obj(obj) && om_obj_is_exception_type(om_obj_from_ptr(om_obj_get_type(obj)));
}

bool om_obj_exception_match(om_obj_t exc, const om_obj_type_t *exc_type) {
    const om_obj_type_t *t = is_type_object(exc) ? om_obj_to_ptr<om_obj_type_t>(exc) : om_obj_get_type(exc);
    return type_derives_from(t, exc_type);
}

om_obj_exception_t *om_obj_exception_get_native(om_obj_t exc) {
    if (!om_obj_is_exception_instance(exc)) {
        return nullptr;
    }
    return om_obj_to_ptr<om_obj_exception_t>(exc);
}
