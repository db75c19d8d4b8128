# cmake -DIN=FILE -DOUT=FILE -P crlf.cmake: writes IN to OUT with CRLF
# line ends, for text files read on Windows, where Notepad before
# Windows 10 1809 shows a file of LF line ends as one line.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
