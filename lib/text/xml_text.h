// Text primitives the XML scanner applies to what it reads, and the escaping the record writers
// use. All work on NUL-terminated byte texts; bytes of 128 and above are ordinary characters.
#pragma once

// Replaces, in place, "&lt;" "&gt;" "&quot;" "&apos;" "&amp;" by their characters and "&#<decimal>"
// by the byte of that value (reading resumes after the next ';' of the rest of the text, or right
// after the digits when there is none). Any other '&' stays. The text never grows; one pass only.
void decode_xml_entities(char* text);

// Writes src into out (size bytes) with '<' as "&lt;", '&' as "&amp;", bytes of 128 and above and
// tab, line feed, carriage return as "&#%d;"; other bytes below 32 are dropped, the rest copied.
// Stops once more than size - 8 bytes are written. out is always terminated when size > 0; a size
// below 8 leaves only the terminator, a size of 0 writes nothing.
void encode_xml_entities(const char* src, char* out, int size);

// Removes leading and trailing ASCII white space in place (a byte of 128 or more stops the scan).
void trim_white_space(char* text);
