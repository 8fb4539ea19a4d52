// The mark more.com gives the environment of its pager, and pagerwrap carries along: the
// pipe that feeds the pager and how many pagers deep it is ("DEVICE:INODE:DEPTH", the pipe
// as pipe_identity gives it). Only a program whose standard input is that very pipe sees
// itself started as the pager, in a loop; the pager's own children (a shell escape, an
// editor) read other input and are not fooled.
#pragma once

inline constexpr char pager_mark[] = "MORE_COM_PAGER_IN_USE";
