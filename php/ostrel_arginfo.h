/* SPDX-License-Identifier: MIT */
/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 5c19419f780540ea92b8094490dd8add54edcd8d */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_ostrel_encrypt, 0, 1, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, text, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_ostrel_decrypt, 0, 1, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, token, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_ostrel_rekey arginfo_ostrel_decrypt

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Ostrel_Tokens___construct, 0, 0, 1)
	ZEND_ARG_TYPE_INFO(0, key, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, lenient, _IS_BOOL, 0, "false")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, texts, IS_STRING, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Ostrel_Tokens_fromEnv, 0, 0, Ostrel\\Tokens, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, lenient, _IS_BOOL, 0, "false")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, texts, IS_STRING, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Ostrel_Tokens_fromFile, 0, 1, Ostrel\\Tokens, 0)
	ZEND_ARG_TYPE_INFO(0, path, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, lenient, _IS_BOOL, 0, "false")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, texts, IS_STRING, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Tokens_isLenient, 0, 0, _IS_BOOL, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Tokens_texts, 0, 0, IS_STRING, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Tokens_keyCheck, 0, 0, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Ostrel_Tokens_encrypt arginfo_ostrel_encrypt

#define arginfo_class_Ostrel_Tokens_decrypt arginfo_ostrel_decrypt

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Tokens_rekey, 0, 2, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, token, IS_STRING, 0)
	ZEND_ARG_OBJ_INFO(0, to, Ostrel\\Tokens, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Tokens_encryptMany, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, texts, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, nullOnError, _IS_BOOL, 0, "false")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Tokens_decryptMany, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, tokens, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, nullOnError, _IS_BOOL, 0, "false")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Tokens_rekeyMany, 0, 2, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, tokens, IS_ARRAY, 0)
	ZEND_ARG_OBJ_INFO(0, to, Ostrel\\Tokens, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, nullOnError, _IS_BOOL, 0, "false")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Tokens_encryptLines, 0, 1, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, data, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Ostrel_Tokens_decryptLines arginfo_class_Ostrel_Tokens_encryptLines

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Tokens_rekeyLines, 0, 2, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, data, IS_STRING, 0)
	ZEND_ARG_OBJ_INFO(0, to, Ostrel\\Tokens, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Ostrel_Keyring___construct, 0, 0, 1)
	ZEND_ARG_OBJ_INFO(0, primary, Ostrel\\Tokens, 0)
	ZEND_ARG_VARIADIC_OBJ_INFO(0, others, Ostrel\\Tokens, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Keyring_tokens, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Keyring_attribute, 0, 1, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, token, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Ostrel_Keyring_decrypt arginfo_ostrel_decrypt

#define arginfo_class_Ostrel_Keyring_rekey arginfo_ostrel_decrypt

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Keyring_tokensOf, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, text, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Ostrel_Keyring_attributeMany arginfo_class_Ostrel_Tokens_decryptMany

#define arginfo_class_Ostrel_Keyring_decryptMany arginfo_class_Ostrel_Tokens_decryptMany

#define arginfo_class_Ostrel_Keyring_rekeyMany arginfo_class_Ostrel_Tokens_decryptMany

#define arginfo_class_Ostrel_Keyring_decryptLines arginfo_class_Ostrel_Tokens_encryptLines

#define arginfo_class_Ostrel_Keyring_rekeyLines arginfo_class_Ostrel_Tokens_encryptLines

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Ostrel_Keyring_census, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, data, IS_STRING, 0)
ZEND_END_ARG_INFO()


ZEND_FUNCTION(ostrel_encrypt);
/* The ZEND_FUNCTION and ZEND_METHOD lines only declare the C handlers, so that the tables below
   can take their addresses. Each needs a definition with the same class and method name in one of
   the extension's sources, or the extension doesn't link or load. */
ZEND_FUNCTION(ostrel_decrypt);
ZEND_FUNCTION(ostrel_rekey);
ZEND_METHOD(Ostrel_Tokens, __construct);
ZEND_METHOD(Ostrel_Tokens, fromEnv);
ZEND_METHOD(Ostrel_Tokens, fromFile);
ZEND_METHOD(Ostrel_Tokens, isLenient);
ZEND_METHOD(Ostrel_Tokens, texts);
ZEND_METHOD(Ostrel_Tokens, keyCheck);
ZEND_METHOD(Ostrel_Tokens, encrypt);
ZEND_METHOD(Ostrel_Tokens, decrypt);
ZEND_METHOD(Ostrel_Tokens, rekey);
ZEND_METHOD(Ostrel_Tokens, encryptMany);
ZEND_METHOD(Ostrel_Tokens, decryptMany);
ZEND_METHOD(Ostrel_Tokens, rekeyMany);
ZEND_METHOD(Ostrel_Tokens, encryptLines);
ZEND_METHOD(Ostrel_Tokens, decryptLines);
ZEND_METHOD(Ostrel_Tokens, rekeyLines);
ZEND_METHOD(Ostrel_Keyring, __construct);
ZEND_METHOD(Ostrel_Keyring, tokens);
ZEND_METHOD(Ostrel_Keyring, attribute);
ZEND_METHOD(Ostrel_Keyring, decrypt);
ZEND_METHOD(Ostrel_Keyring, rekey);
ZEND_METHOD(Ostrel_Keyring, tokensOf);
ZEND_METHOD(Ostrel_Keyring, attributeMany);
ZEND_METHOD(Ostrel_Keyring, decryptMany);
ZEND_METHOD(Ostrel_Keyring, rekeyMany);
ZEND_METHOD(Ostrel_Keyring, decryptLines);
ZEND_METHOD(Ostrel_Keyring, rekeyLines);
ZEND_METHOD(Ostrel_Keyring, census);


/* The functions in the global namespace. PHP walks such a table entry by entry until it meets the
   empty one that ZEND_FE_END writes, so that line must stay last. ostrel_rekey reuses the
   signature of ostrel_decrypt through a #define: one required string named token in, a string out.
   A change to that signature changes both. */
static const zend_function_entry ext_functions[] = {
	ZEND_FE(ostrel_encrypt, arginfo_ostrel_encrypt)
	ZEND_FE(ostrel_decrypt, arginfo_ostrel_decrypt)
	ZEND_FE(ostrel_rekey, arginfo_ostrel_rekey)
	ZEND_FE_END
};


/* Each entry ties a PHP name to its handler, its signature and its flags. fromEnv and fromFile are
   static because they are called without an object and return a new Ostrel\Tokens; the other
   methods need a constructed one. Several signatures are shared through #defines, so a parameter's
   name, which callers may use as a named argument, is shared too: decryptLines takes data because
   encryptLines does. */
static const zend_function_entry class_Ostrel_Tokens_methods[] = {
	ZEND_ME(Ostrel_Tokens, __construct, arginfo_class_Ostrel_Tokens___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, fromEnv, arginfo_class_Ostrel_Tokens_fromEnv, ZEND_ACC_PUBLIC|ZEND_ACC_STATIC)
	ZEND_ME(Ostrel_Tokens, fromFile, arginfo_class_Ostrel_Tokens_fromFile, ZEND_ACC_PUBLIC|ZEND_ACC_STATIC)
	ZEND_ME(Ostrel_Tokens, isLenient, arginfo_class_Ostrel_Tokens_isLenient, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, texts, arginfo_class_Ostrel_Tokens_texts, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, keyCheck, arginfo_class_Ostrel_Tokens_keyCheck, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, encrypt, arginfo_class_Ostrel_Tokens_encrypt, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, decrypt, arginfo_class_Ostrel_Tokens_decrypt, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, rekey, arginfo_class_Ostrel_Tokens_rekey, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, encryptMany, arginfo_class_Ostrel_Tokens_encryptMany, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, decryptMany, arginfo_class_Ostrel_Tokens_decryptMany, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, rekeyMany, arginfo_class_Ostrel_Tokens_rekeyMany, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, encryptLines, arginfo_class_Ostrel_Tokens_encryptLines, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, decryptLines, arginfo_class_Ostrel_Tokens_decryptLines, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Tokens, rekeyLines, arginfo_class_Ostrel_Tokens_rekeyLines, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};


/* Unlike their namesakes in Tokens, rekey, rekeyMany and rekeyLines take no target object here, so
   they can borrow the signatures of decrypt, decryptMany and encryptLines. attributeMany borrows
   from decryptMany as well: an array of tokens and nullOnError, false by default, in, and an array
   out, where attribute on a single token returns an int. */
static const zend_function_entry class_Ostrel_Keyring_methods[] = {
	ZEND_ME(Ostrel_Keyring, __construct, arginfo_class_Ostrel_Keyring___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, tokens, arginfo_class_Ostrel_Keyring_tokens, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, attribute, arginfo_class_Ostrel_Keyring_attribute, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, decrypt, arginfo_class_Ostrel_Keyring_decrypt, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, rekey, arginfo_class_Ostrel_Keyring_rekey, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, tokensOf, arginfo_class_Ostrel_Keyring_tokensOf, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, attributeMany, arginfo_class_Ostrel_Keyring_attributeMany, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, decryptMany, arginfo_class_Ostrel_Keyring_decryptMany, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, rekeyMany, arginfo_class_Ostrel_Keyring_rekeyMany, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, decryptLines, arginfo_class_Ostrel_Keyring_decryptLines, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, rekeyLines, arginfo_class_Ostrel_Keyring_rekeyLines, ZEND_ACC_PUBLIC)
	ZEND_ME(Ostrel_Keyring, census, arginfo_class_Ostrel_Keyring_census, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};


/* Holds only the terminator: the constructor, getMessage(), getCode() and the rest are inherited
   from the parent class. */
static const zend_function_entry class_Ostrel_Exception_methods[] = {
	ZEND_FE_END
};


static const zend_function_entry class_Ostrel_KeyException_methods[] = {
	ZEND_FE_END
};

/* Must run once the extension's functions are in the compiler's function table, as they are when
   PHP calls a module's start-up function, because it looks one of them up there by name. */
static void register_ostrel_symbols(int module_number)
{

	/* Marks parameter 0, the plain text, as #[\SensitiveParameter], so that stack traces show a
	   placeholder object in place of its value. The length leaves out the closing NUL: sizeof
	   gives 15 for the 14 characters of the name. The lookup result is used unchecked, so the name
	   here must match the registered function exactly. */
	zend_add_parameter_attribute(zend_hash_str_find_ptr(CG(function_table), "ostrel_encrypt", sizeof("ostrel_encrypt") - 1), 0, ZSTR_KNOWN(ZEND_STR_SENSITIVEPARAMETER), 0);
}

/* Registers the final class Ostrel\Tokens, with no parent, and hands back the engine's entry for
   it. The attributes are added after registration, since the method table they are looked up in is
   filled by it. */
static zend_class_entry *register_class_Ostrel_Tokens(void)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Ostrel", "Tokens", class_Ostrel_Tokens_methods);
	/* The local ce is only a template: the engine copies it into an entry of its own that outlives
	   this call, and that entry is the one to change and return. */
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	/* Or-ed in, not assigned, to keep the flags that registration has already set. With these, the
	   class can't be extended, setting an undeclared property throws, and serialize() refuses the
	   object, which stands for a C handle that a string couldn't carry. */
	class_entry->ce_flags |= ZEND_ACC_FINAL|ZEND_ACC_NO_DYNAMIC_PROPERTIES|ZEND_ACC_NOT_SERIALIZABLE;


	/* Only parameter 0, the key, is hidden from stack traces; lenient and texts stay visible. */
	zend_add_parameter_attribute(zend_hash_str_find_ptr(&class_entry->function_table, "__construct", sizeof("__construct") - 1), 0, ZSTR_KNOWN(ZEND_STR_SENSITIVEPARAMETER), 0);

	/* The attribute belongs to the method, not to the signature it shares with ostrel_encrypt, so
	   marking the function alone would leave the text visible here. */
	zend_add_parameter_attribute(zend_hash_str_find_ptr(&class_entry->function_table, "encrypt", sizeof("encrypt") - 1), 0, ZSTR_KNOWN(ZEND_STR_SENSITIVEPARAMETER), 0);

	/* Method tables are keyed by lowercase names, so encryptMany is found only as "encryptmany".
	   The mark covers the whole array of texts. */
	zend_add_parameter_attribute(zend_hash_str_find_ptr(&class_entry->function_table, "encryptmany", sizeof("encryptmany") - 1), 0, ZSTR_KNOWN(ZEND_STR_SENSITIVEPARAMETER), 0);

	/* decryptLines shares this signature but gets no mark, as its data holds tokens and not plain
	   text. */
	zend_add_parameter_attribute(zend_hash_str_find_ptr(&class_entry->function_table, "encryptlines", sizeof("encryptlines") - 1), 0, ZSTR_KNOWN(ZEND_STR_SENSITIVEPARAMETER), 0);

	return class_entry;
}

/* Registers Ostrel\Keyring in the same way as Tokens. The entry returned is what
   ostrel_keyring_register needs to attach the class's handlers. */
static zend_class_entry *register_class_Ostrel_Keyring(void)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Ostrel", "Keyring", class_Ostrel_Keyring_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	class_entry->ce_flags |= ZEND_ACC_FINAL|ZEND_ACC_NO_DYNAMIC_PROPERTIES|ZEND_ACC_NOT_SERIALIZABLE;


	/* tokensOf is the one Keyring method that is given a plain text; the others take tokens,
	   records of tokens or Tokens objects, or nothing. */
	zend_add_parameter_attribute(zend_hash_str_find_ptr(&class_entry->function_table, "tokensof", sizeof("tokensof") - 1), 0, ZSTR_KNOWN(ZEND_STR_SENSITIVEPARAMETER), 0);

	return class_entry;
}

/* The parent's entry must already be registered when it is passed in. Extending RuntimeException
   lets a caller's catch of \RuntimeException take the extension's refusals too. No flags are
   added, so PHP code may extend this class. */
static zend_class_entry *register_class_Ostrel_Exception(zend_class_entry *class_entry_RuntimeException)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Ostrel", "Exception", class_Ostrel_Exception_methods);
	class_entry = zend_register_internal_class_ex(&ce, class_entry_RuntimeException);

	return class_entry;
}

/* Call this after register_class_Ostrel_Exception and pass it the entry that one returned. A catch
   of Ostrel\Exception then also takes key refusals, while a catch of Ostrel\KeyException takes
   those alone. */
static zend_class_entry *register_class_Ostrel_KeyException(zend_class_entry *class_entry_Ostrel_Exception)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Ostrel", "KeyException", class_Ostrel_KeyException_methods);
	class_entry = zend_register_internal_class_ex(&ce, class_entry_Ostrel_Exception);

	return class_entry;
}
