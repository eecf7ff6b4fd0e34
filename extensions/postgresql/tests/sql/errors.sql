-- SPDX-License-Identifier: MIT
-- The refusals of the C interface, with their SQLSTATEs: the table that the
-- SQLite extension is held to as well, then what only SQL has.

CREATE TABLE error_cases (function text, kind text, argument_hex text, message text, sqlstate text);
\copy error_cases FROM PROGRAM 'grep -v "^#" "$OSTREL_TEST_ERRORS"'

-- Each case with its expected SQLSTATE and exact message; `matches` must be
-- true throughout.
SELECT function, kind, argument_hex,
       outcome(format('%s(%s)', replace(function, 'decrypt_blob', 'decrypt_bytea'),
                      CASE kind WHEN 'blob' THEN format('decode(%L, ''hex'')', argument_hex)
                                ELSE format('convert_from(decode(%L, ''hex''), ''UTF8'')', argument_hex)
                      END)) = sqlstate || ' ' || replace(message, 'decrypt_blob', 'decrypt_bytea') AS matches
FROM error_cases ORDER BY 1, 2, 3;

-- A token over the longest at the top of a text's range (1 GB less the
-- header) is refused as too long, before any room is made for its result.
SELECT outcome($$ostrel_rekey(repeat('0', 1073741819))$$) AS rekey_too_long;

-- A decrypted text that is not valid in the database's encoding comes back
-- only as bytea; its error shows none of its bytes.
SELECT outcome($$ostrel_decrypt(ostrel_encrypt('\xff41'::bytea))$$);
SELECT ostrel_decrypt(ostrel_encrypt('\xff41'::bytea));
SELECT ostrel_decrypt_bytea(ostrel_encrypt('\xff41'::bytea));

-- Texts that strict mode refuses, and tokens it refuses, under
-- ostrel.lenient: read and made as COstrel does.
SELECT outcome($$ostrel_encrypt(E'abcdefg\x01')$$) AS strict_not_whole;
SET ostrel.lenient = on;
SELECT outcome($$ostrel_encrypt(E'abcdefg\x01')$$) AS lenient_not_whole,
       outcome($$ostrel_decrypt(ostrel_encrypt(E'abcdefg\x01'))$$) AS comes_back_short;
SELECT outcome($$ostrel_encrypt('')$$) AS lenient_empty,
       outcome($$ostrel_decrypt('')$$) AS lenient_empty_token;
SELECT ostrel_decrypt(ostrel_encrypt('seventeen') || 'x') = 'seventeen' AS odd_digit_ignored,
       ostrel_decrypt(left(ostrel_encrypt('sixteen chars!!!'), 16)) AS first_block;
SELECT outcome($$ostrel_decrypt_bytea('73A1B6F4DF1224BD')$$) LIKE 'ok %' AS uppercase_read;
RESET ostrel.lenient;
SELECT outcome($$ostrel_decrypt('73A1B6F4DF1224BD')$$) AS strict_uppercase;
