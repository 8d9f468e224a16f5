# The resource table of the test programs: the shipped library's entries, and beside them the
# resources that the resource tests read back (written at configure time into the build tree).
# Only test programs link it; the shipped library carries none of these.
set(QERLINUI_TEST_RESOURCE_DIR "${CMAKE_BINARY_DIR}/test-resources")
file(MAKE_DIRECTORY "${QERLINUI_TEST_RESOURCE_DIR}")

string(ASCII 1 byte01)
string(ASCII 2 byte02)
# Large enough that inflating it takes several 32 KiB output pieces.
string(REPEAT "<Wiersz>Zażółć gęślą jaźń; a=b; 0123456789</Wiersz>\n" 1500 repeated)
# Named after a file: found by that file's name, whose first "." stands for "_".
file(WRITE "${QERLINUI_TEST_RESOURCE_DIR}/schema.xsd" "<xsd:schema/>\n")
file(WRITE "${QERLINUI_TEST_RESOURCE_DIR}/text.txt" "Zasób testowy: zażółć gęślą jaźń\n")
file(WRITE "${QERLINUI_TEST_RESOURCE_DIR}/compressed.txt" "${repeated}")
# Marked as another kind of packing: handed out whole.
file(WRITE "${QERLINUI_TEST_RESOURCE_DIR}/mark2.bin" "ziP${byte02}not inflated")
# Marked as compressed, but no zlib stream follows.
file(WRITE "${QERLINUI_TEST_RESOURCE_DIR}/corrupt.bin" "ziP${byte01}this is no zlib stream")

qerlin_embed_resources(TARGET qerlin_test_resources
  ENTRIES ${QERLINUI_BUILTIN_RESOURCES}
          QERLIN_TEST_TEXT "${QERLINUI_TEST_RESOURCE_DIR}/text.txt"
          QERLIN_TEST_COMPRESSED "${QERLINUI_TEST_RESOURCE_DIR}/compressed.txt"
          QERLIN_TEST_MARK2 "${QERLINUI_TEST_RESOURCE_DIR}/mark2.bin"
          QERLIN_TEST_CORRUPT "${QERLINUI_TEST_RESOURCE_DIR}/corrupt.bin"
          QERLIN_TEST_MISSING "${QERLINUI_TEST_RESOURCE_DIR}/no-such-file"
          QERLIN_TEST_SCHEMA_V1.xsd "${QERLINUI_TEST_RESOURCE_DIR}/schema.xsd"
  COMPRESSED ${QERLINUI_EXTRA_COMPRESSED_RESOURCES} QERLIN_TEST_COMPRESSED)
