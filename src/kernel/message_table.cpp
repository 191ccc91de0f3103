// The built-in English message texts and the message of each built-in error
// code. Row n of kMessageTable is message id n; a catalog translates by that
// id, so ids never move. Rows without a text are spare.
#include "kernel/messages.h"

#include "common/error_codes.h"

namespace tb::kernel {

// Supplies the two lookups that lead from a built-in error code to its English text: this array,
// indexed by message id, and kErrorMessageMap below, which gives the message id for a code. The
// map is built from common/error_list.inc while compiling, so a list that breaks its rules stops
// the build. Position alone sets a row's id; the numbers in the row comments are not checked, so
// inserting or removing a row shifts all later ids. Spare rows are null, so a reader must test the
// pointer. Texts use printf-style placeholders (%s in row 25, %ld in row 150) and double a literal
// percent sign (row 483).
const char* const kMessageTable[kMessageCount] = {
    /*   0 */ "No error occurred!",  // MSG_NOERROR
    /*   1 */ "This command is not implemented yet!",  // ERR_UNIMPLCMD
    /*   2 */ "This function does not return a value!",  // ERR_NORETVAL
    /*   3 */ "Unable to open screen!",  // ERR_SCREEN
    /*   4 */ "Could not write all characters to file!\nCheck if there is enough free space!",  // ERR_WRITE
    /*   5 */ "Unterminated string!",  // ERR_UNTERMINTDSTR
    /*   6 */ "Unknown condition!",  // ERR_UNKNOWNCOND
    /*   7 */ "Missing separator!",  // ERR_MISSINGSEPARTR
    /*   8 */ "Wrong arguments specified!",  // ERR_ARGS
    /*   9 */ "Unable to open window!",  // ERR_WINDOW
    /*  10 */ "Else without If!",  // ERR_ELSEWOIF
    /*  11 */ "EndIf without If!",  // ERR_ENDIFWOIF
    /*  12 */ "If without EndIf!",  // ERR_IFWOENDIF
    /*  13 */ "Out of memory!",  // ERR_MEM
    /*  14 */ "For without Next!",  // ERR_FORWONEXT
    /*  15 */ "Not enough arguments!",  // ERR_MISSINGPARAMTR
    /*  16 */ "Next without For!",  // ERR_NEXTWOFOR
    /*  17 */ "While without Wend!",  // ERR_WHILEWOWEND
    /*  18 */ "General syntax error!",  // ERR_SYNTAXERROR
    /*  19 */ "Wrong data type specified!",  // ERR_WRONGDTYPE
    /*  20 */ "Invalid variable name!",  // ERR_VARSYNTAX
    /*  21 */ "Wend without While!",  // ERR_WENDWOWHILE
    /*  22 */ "Unknown command!",  // ERR_UNKNOWNCMD
    /*  23 */ "Missing bracket!",  // ERR_MISSINGBRACKET
    /*  24 */ "Value expected!",  // ERR_VALUEEXPECTED
    /*  25 */ "Cannot open library %s!",  // ERR_OPENLIB
    /*  26 */ "Variable expected!",  // ERR_VAREXPECTED
    /*  27 */ "Labels are not allowed inside a For loop!",  // ERR_LABINFOR
    /*  28 */ "Labels are not allowed inside an If block!",  // ERR_LABINIF
    /*  29 */ "Labels are not allowed inside a While loop!",  // ERR_LABINWHILE
    /*  30 */ "Wrong operator for this data type!",  // ERR_WRONGOP
    /*  31 */ "Could not read icon file!",  // ERR_GETDISKOBJ
    /*  32 */ "Event expected!",  // ERR_EVNTEXPCTED
    /*  33 */ "Object is empty!",  // ERR_EMPTYOBJ
    /*  34 */ "Script is empty!",  // ERR_EMPTYSCRIPT
    /*  35 */ "Comment is not closed!",  // ERR_COMMENTSTRUCT
    /*  36 */ "Identifier was already declared!",  // ERR_ALRDYDECLRD
    /*  37 */ "Invalid floating point value!",  // ERR_WRONGFLOAT
    /*  38 */ "A required table field is missing!",  // ERR_REQUIREFIELD
    /*  39 */ "Value is out of range!",  // ERR_OUTOFRANGE
    /*  40 */ "Return without Gosub!",  // ERR_RETWOGOSUB
    /*  41 */ "Requested object not found!",  // ERR_FINDARRAY
    /*  42 */ "Constant not found!",  // ERR_FINDCST
    /*  43 */ "Could not lock file!",  // ERR_LOCK
    /*  44 */ "Cannot load picture %s!",  // ERR_LOADPICTURE
    /*  45 */ "Cannot read file %s !",  // ERR_READFILE
    /*  46 */ "Module is not in Protracker format!",  // ERR_NOTPROTRACKER
    /*  47 */ "Unknown sequence!",  // ERR_UNKNOWNSEQ
    /*  48 */ "Could not lock directory!",  // ERR_DIRLOCK
    /*  49 */ "Unknown keyword!",  // ERR_KEYWORD
    /*  50 */ "Your operating system version is too old!",  // ERR_KICKSTART
    /*  51 */ "User abort!",  // ERR_USERABORT
    /*  52 */ "Could not read all characters from file!\nCheck if it is read protected!",  // ERR_READ
    /*  53 */ "Cannot free the active BGPic!",  // ERR_FREEABGPIC
    /*  54 */ "Cannot write to file %s !",  // ERR_WRITEFILE
    /*  55 */ "Wrong version!",  // ERR_VERSION
    /*  56 */ "Function not found!",  // ERR_NOFUNCTION
    /*  57 */ "Wrong usage/parameters for this command!\nRead the documentation!",  // ERR_WRONGUSAGE
    /*  58 */ "This command cannot be used when SelectBGPic() is active!",  // ERR_SELECTBG
    /*  59 */ "Array declaration error!",  // ERR_ARRAYDECLA
    /*  60 */ "Command used as variable!",  // ERR_CMDASVAR
    /*  61 */ "Error in configuration!",  // ERR_CONFIG
    /*  62 */ "Double declaration!",  // ERR_DOUBLEDECLA
    /*  63 */ "Equal sign expected!",  // ERR_EQUALEXPECTED
    /*  64 */ "Cannot open anim %s!",  // ERR_OPENANIM
    /*  65 */ "Cannot open sound %s!",  // ERR_OPENSOUND
    /*  66 */ "Internal limit encountered! Contact the author...",  // ERR_INTERNAL
    /*  67 */ "Cannot find public screen!",  // ERR_PUBSCREEN
    /*  68 */ "Cannot link brush!",  // ERR_BRUSHLINK
    /*  69 */ "Wrong ID specified!",  // ERR_WRONGID
    /*  70 */ "Error initializing audio hardware interface!",  // ERR_AHI
    /*  71 */ "Variable name is too long!",  // ERR_VARLENGTH
    /*  72 */ "Label declaration error!",  // ERR_LABELDECLA
    /*  73 */ "Label was declared twice!",  // ERR_LABELDOUBLE
    /*  74 */ "Keywords are not allowed here!",  // ERR_NOKEYWORDS
    /*  75 */ "Constants are not allowed here!",  // ERR_NOCONSTANTS
    /*  76 */ "Seek error!",  // ERR_SEEK
    /*  77 */ "Constant was already defined!",  // ERR_CSTDOUBLEDEF
    /*  78 */ "This function requires enabled layers!",  // ERR_NOLAYERS
    /*  79 */ "Layers are not supported for this display!",  // ERR_LAYERSUPPORT
    /*  80 */ "Unknown attribute specified!",  // ERR_UNKNOWNATTR
    /*  81 */ "Specified layer is out of range!",  // ERR_LAYERRANGE
    /*  82 */ "This command cannot be used when SelectBrush() is active!",  // ERR_SELECTBRUSH
    /*  83 */ "Wrong pointer image format!",  // ERR_POINTERFORMAT
    /*  84 */ "Error creating directory %s !",  // ERR_CREATEDIR
    /*  85 */ "Unable to change display size to %s !",  // ERR_DISPLAYSIZE
    /*  86 */ "You cannot specify an initial BGPic together with DISPLAYDESKTOP!",  // ERR_DISPLAYDESKTOP
    /*  87 */ "Error in image conversion!",  // ERR_GUIGFX
    /*  88 */ "Error rendering image!",  // ERR_RENDER
    /*  89 */ "Division by zero!",  // ERR_ZERODIVISION
    /*  90 */ "This function is not available in this mode!",  // ERR_WARPOS
    /*  91 */ "Unknown error code!",  // MSG_UNKNOWNERROR
    /*  92 */ "current line",  // MSG_CURRENTLINE
    /*  93 */ "String constant expected!",  // ERR_STRINGCST
    /*  94 */ "Labels are not allowed inside functions!",  // ERR_LABINFUNC
    /*  95 */ "done",  // MSG_DONE
    /*  96 */ "Specified animation frame is out of range!",  // ERR_ANIMFRAME
    /*  97 */ "Opening script %s",  // MSG_OPENINGSCRIPT
    /*  98 */ "Loading anim %s",  // MSG_LOADINGANIM
    /*  99 */ "Loading brush %s",  // MSG_LOADINGBRUSH
    /* 100 */ "Loading background picture %s",  // MSG_LOADINGBGPIC
    /* 101 */ "Loading icon %s",  // MSG_LOADINGICON
    /* 102 */ "Loading plugin %s",  // MSG_LOADINGPLUGIN
    /* 103 */ "Repeat without Until!",  // ERR_REPEATWOUNTIL
    /* 104 */ "Until without Repeat!",  // ERR_UNTILWOREPEAT
    /* 105 */ "Function without EndFunction!",  // ERR_FUNCWOENDFUNC
    /* 106 */ "Compiling script",  // MSG_COMPILINGSCRIPT
    /* 107 */ "EndFunction without Function!",  // ERR_ENDFUNCWOFUNC
    /* 108 */ "failed",  // MSG_FAILED
    /* 109 */ "Loading sample %s",  // MSG_LOADINGSAMPLE
    /* 110 */ "Unexpected symbol!",  // ERR_UNEXPECTEDSYM
    /* 111 */ "Wrong number of function arguments!",  // ERR_FUNCARGS
    /* 112 */ "No loop to break!",  // ERR_NOLOOP
    /* 113 */ "Token expected!",  // ERR_TOKENEXPECTED
    /* 114 */ "Opening bracket expected!",  // ERR_BRACKETOPEN
    /* 115 */ "Closing bracket expected!",  // ERR_BRACKETCLOSE
    /* 116 */ "Cannot open font %s with size %ld!",  // MSG_OPENFONTFAILED
    /* 117 */ "Opening brace expected!",  // ERR_BRACEOPEN
    /* 118 */ "Closing brace expected!",  // ERR_BRACECLOSE
    /* 119 */ "Opening square bracket expected!",  // ERR_SQBRACKETOPEN
    /* 120 */ "Closing square bracket expected!",  // ERR_SQBRACKETCLOSE
    /* 121 */ "Comma expected!",  // ERR_NOCOMMA
    /* 122 */ "Too many syntax levels!",  // ERR_SYNTAXLEVELS
    /* 123 */ "While condition is too complex!",  // ERR_COMPLEXWHILE
    /* 124 */ "Character expected!",  // ERR_NOCHAR
    /* 125 */ "Character constant must contain exactly one character!",  // ERR_CHRCSTLEN
    /* 126 */ "Empty character constant!",  // ERR_CHRCSTEMPTY
    /* 127 */ "Hexadecimal numbers cannot have a decimal point!",  // ERR_HEXPOINT
    /* 128 */ "Malformed number!",  // ERR_NUMCONCAT
    /* 129 */ "Too many local variables!",  // ERR_MAXLOCALS
    /* 130 */ "Too many upvalues!",  // ERR_MAXUPVALS
    /* 131 */ "Too many parameters!",  // ERR_MAXPARAMS
    /* 132 */ "Too many items in table constructor!",  // ERR_CONITEMS
    /* 133 */ "Too many lines in one chunk!",  // ERR_MAXLINES
    /* 134 */ "Expression is too complex!",  // ERR_COMPLEXEXPR
    /* 135 */ "Control structure is too long!",  // ERR_CTRLSTRUCT
    /* 136 */ "Colon expected!",  // ERR_NOCOLON
    /* 137 */ "Case requires a constant!",  // ERR_CASECST
    /* 138 */ "Switch without EndSwitch!",  // ERR_SWCHWOENDSWCH
    /* 139 */ "EndSwitch without Switch!",  // ERR_ENDSWCHWOSWCH
    /* 140 */ "Block without EndBlock!",  // ERR_BLKWOENDBLK
    /* 141 */ "EndBlock without Block!",  // ERR_ENDBLKWOBLK
    /* 142 */ "Attempt to compare a number with a string!",  // ERR_NUMSTRCMP
    /* 143 */ "Wrong data type for concatenation!",  // ERR_CONCAT
    /* 144 */ "Table %s was not initialized!",  // ERR_TABLEDECLA
    /* 145 */ "Function %s not found!",  // ERR_FUNCDECLA
    /* 146 */ "Internal error %s!",  // ERR_INTERNAL1
    /* 147 */ "Stack overflow!",  // ERR_STACK
    /* 148 */ "Out of memory for code!",  // ERR_MEMCODE
    /* 149 */ "Out of memory for constants!",  // ERR_MEMCST
    /* 150 */ "Number expected in argument %ld!",  // ERR_NUMEXPECTED
    /* 151 */ "String expected in argument %ld!",  // ERR_STREXPECTED
    /* 152 */ "Table expected in argument %ld!",  // ERR_TABEXPECTED
    /* 153 */ "File was opened in read-only mode!",  // ERR_READONLY
    /* 154 */ "File was opened in write-only mode!",  // ERR_WRITEONLY
    /* 155 */ "Could not delete file!",  // ERR_DELETEFILE
    /* 156 */ "Could not examine %s!",  // ERR_EXAMINE
    /* 157 */ "Could not rename file!",  // ERR_RENAME
    /* 158 */ "Specified offset is out of range!",  // ERR_MEMRANGE
    /* 159 */ "This command cannot be used when SelectMask() is active!",  // ERR_SELECTMASK
    /* 160 */ "Attempt to modify the active BGPic!",  // ERR_MODIFYABG
    /* 161 */ "Attempt to modify the active brush!",  // ERR_MODIFYABR
    /* 162 */ "Cannot jump into or out of a function!",  // ERR_FUNCJMP
    /* 163 */ "Reserved word cannot be used here!",  // ERR_REVDWORD
    /* 164 */ "Could not lock bitmap!",  // ERR_LOCKBMAP
    /* 165 */ "This function requires a palette screen!",  // ERR_PALSCREEN
    /* 166 */ "Negative coordinates are not allowed here!",  // ERR_NEGCOORDS
    /* 167 */ "Specified layer is not an anim layer!",  // ERR_NOANMLAYER
    /* 168 */ "Specified area exceeds the brush dimensions!",  // ERR_BRUSHSIZE
    /* 169 */ "EndWith without With!",  // ERR_ENDWITHWOWITH
    /* 170 */ "With without EndWith!",  // ERR_WITHWOENDWITH
    /* 171 */ "Table field %s was not initialized!",  // ERR_FIELDINIT
    /* 172 */ "Labels are only allowed in the main block!",  // ERR_LABMAINBLK
    /* 173 */ "Layer name was already assigned!",  // ERR_NAMEUSED
    /* 174 */ "Layers must be turned off when using this function!",  // ERR_LAYERSOFF
    /* 175 */ "Layers cannot be turned on/off while off-screen rendering is active!",  // ERR_LAYERSON
    /* 176 */ "No loop to continue!",  // ERR_NOLOOPCONT
    /* 177 */ "Loop level is out of range!",  // ERR_LOOPRANGE
    /* 178 */ "Integer expected!",  // ERR_INTEXPECTED
    /* 179 */ "This command cannot be used when SelectAlphaChannel() is active!",  // ERR_SELECTALPHACHANNEL
    /* 180 */ "Specified pixel is out of range!",  // ERR_PIXELRANGE
    /* 181 */ "This image format does not support alpha channels!",  // ERR_DATATYPEALPHA
    /* 182 */ "Image \"%s\" does not have an alpha channel!",  // ERR_NOALPHA
    /* 183 */ "Unsupported pixel format!",  // ERR_PIXELFORMAT
    /* 184 */ "Brush does not have a mask!",  // ERR_NOMASKBRUSH
    /* 185 */ "Forever without Repeat!",  // ERR_FOREVERWOREPEAT
    /* 186 */ "Could not find brush %ld!",  // ERR_FINDBRUSH
    /* 187 */ "Could not find text object %ld!",  // ERR_FINDTEXTOBJECT
    /* 188 */ "Could not find anim %ld!",  // ERR_FINDANIM
    /* 189 */ "Could not find BGPic %ld!",  // ERR_FINDBGPIC
    /* 190 */ "Could not find sample %ld!",  // ERR_FINDSAMPLE
    /* 191 */ "Could not find file handle %ld!",  // ERR_FINDFILE
    /* 192 */ "Could not find memory block %ld!",  // ERR_FINDMEMBLK
    /* 193 */ "Could not find timer %ld!",  // ERR_FINDTIMER
    /* 194 */ "File",  // MSG_FILE
    /* 195 */ "skipped",  // MSG_SKIPPED
    /* 196 */ "Could not find move queue %ld!",  // ERR_FINDMOVE
    /* 197 */ "String or number expected in argument %ld!",  // ERR_STRORNUM
    /* 198 */ "Invalid percent format in argument %ld!",  // ERR_PERCENTFORMAT
    /* 199 */ "Function expected in argument %ld!",  // ERR_FUNCEXPECTED
    /* 200 */ "Unmatched parentheses!",  // ERR_UNMPARENTHESES
    /* 201 */ "This operator cannot be used here!",  // ERR_WRONGOPCST
    /* 202 */ "Could not find button %ld!",  // ERR_FINDBUTTON
    /* 203 */ "Number expected in table argument \"%s\"!",  // ERR_NUMTABLEARG
    /* 204 */ "Callback function must return a number!",  // ERR_NUMCALLBACK
    /* 205 */ "A BGPic needs to be active while calling button functions!",  // ERR_BGPICBUTTON
    /* 206 */ "Invalid hexadecimal number!",  // ERR_WRONGHEX
    /* 207 */ "Could not find interval function %ld!",  // ERR_FINDINTERVAL
    /* 208 */ "Could not find timeout function %ld!",  // ERR_FINDTIMEOUT
    /* 209 */ "Cannot load sound!",  // ERR_LOADSOUND
    /* 210 */ "String expected!",  // ERR_STRINGEXPECTED
    /* 211 */ "Unexpected end of file!",  // ERR_UNEXPECTEDEOF
    /* 212 */ "Bytecode was made for a different virtual machine!",  // ERR_VMMISMATCH
    /* 213 */ "Bytecode uses an unsupported integer size!",  // ERR_BADINTEGER
    /* 214 */ "Bad upvalue count in bytecode!",  // ERR_BADUPVALUES
    /* 215 */ "Bad constant type in bytecode!",  // ERR_BADCONSTANT
    /* 216 */ "Bytecode is corrupt!",  // ERR_BADBYTECODE
    /* 217 */ "Bad signature in bytecode!",  // ERR_BADSIGNATURE
    /* 218 */ "Unknown number format in bytecode!",  // ERR_UNKNUMFMT
    /* 219 */ "Invalid key for table traversal!",  // ERR_INVNEXTKEY
    /* 220 */ "Table overflow!",  // ERR_TABLEOVERFLOW
    /* 221 */ "Invalid table index!",  // ERR_TABLEINDEX
    /* 222 */ "Unknown section in applet!",  // ERR_UNKNOWNSEC
    /* 223 */ "%s is no Tamberlyn applet!",  // ERR_NOAPPLET
    /* 224 */ "Compilation is not possible with TamberlynPlayer!",  // ERR_PLAYERCOMP
    /* 225 */ "File %s does not exist!",  // ERR_FILEEXIST
    /* 226 */ "Wrong magic key!",  // ERR_MAGICKEY
    /* 227 */ "Could not find clip region %ld!",  // ERR_FINDCLIPREGION
    /* 228 */ "Too many arguments for this function!",  // ERR_TOOMANYARGS
    /* 229 */ "This function was removed!",  // ERR_FUNCREMOVED
    /* 230 */ "Coordinates are out of range!",  // ERR_COORDSRANGE
    /* 231 */ "Width/height values must be greater than 0!",  // ERR_BADDIMENSIONS
    /* 232 */ "Could not find sprite %ld!",  // ERR_FINDSPRITE
    /* 233 */ "Sprite %ld is not on screen!",  // ERR_SPRITEONSCREEN
    /* 234 */ "Unknown preprocessor symbol!",  // ERR_PREPROCSYM
    /* 235 */ "Unknown tag \"%s\"!",  // ERR_UNKNOWNTAG
    /* 236 */ "Mask and alpha channel are mutually exclusive!",  // ERR_MASKNALPHA
    /* 237 */ "Please remove all sprites first!",  // ERR_NOSPRITES
    /* 238 */ "Wrong clip region type!",  // ERR_WRONGCLIPREG
    /* 239 */ "No clip region installed!",  // ERR_NOCLIPREG
    /* 240 */ "Cannot modify a sprite that is on screen!",  // ERR_MODIFYSPRITE
    /* 241 */ "Cannot modify a linked sprite!",  // ERR_MODIFYSPRITE2
    /* 242 */ "Please end double buffering first!",  // ERR_ENDDOUBLEBUFFER
    /* 243 */ "Double buffering is currently not supported for transparent displays!",  // ERR_DBTRANSWIN
    /* 244 */ "This applet requires at least Tamberlyn %s!",  // ERR_APPLETVERSION
    /* 245 */ "Could not find music %ld!",  // ERR_FINDMUSIC
    /* 246 */ "Music %ld is not currently playing!",  // ERR_MUSNOTPLYNG
    /* 247 */ "Specified seek position is out of range!",  // ERR_SEEKRANGE
    /* 248 */ "Cannot mix music and module playback!",  // ERR_MIXMUSMOD
    /* 249 */ "Unknown music format!",  // ERR_UNKNOWNMUSFMT
    /* 250 */ "This music format is not supported!",  // ERR_MUSFMTSUPPORT
    /* 251 */ "Table or Nil expected!",  // ERR_TABLEORNIL
    /* 252 */ "Cannot change a protected metatable!",  // ERR_PROTMETATABLE
    /* 253 */ "Error adding task!",  // ERR_ADDTASK
    /* 254 */ "Error setting up task!",  // ERR_TASKSETUP
    /* 255 */ "Read position is out of range!",  // ERR_READRANGE
    /* 256 */ "Wrong backfill configuration!",  // ERR_BACKFILL
    /* 257 */ "Double buffering mode is not currently active!",  // ERR_NODOUBLEBUFFER
    /* 258 */ "Specified length exceeds string length!",  // ERR_STRTOOSHORT
    /* 259 */ "Graphics cache error!",  // ERR_CACHEERROR
    /* 260 */ "String expected in table argument \"%s\"!",  // ERR_STRTABLEARG
    /* 261 */ "Error in applet!",  // ERR_APPLET
    /* 262 */ "Loading sprite %s",  // MSG_LOADINGSPRITE
    /* 263 */ "%s is not a directory!",  // ERR_NOTADIR
    /* 264 */ "Text format tag after square bracket not recognized!",  // ERR_UNKTEXTFMT
    /* 265 */ "Syntax error in text format specification!",  // ERR_TEXTSYNTAX
    /* 266 */ "Not enough arguments to this text format tag!",  // ERR_TEXTARG
    /* 267 */ "Cannot open default font!",  // ERR_DEFFONT
    /* 268 */ "This font type does not support anti-aliased output!",  // ERR_ANTIALIAS
    /* 269 */ "Could not create message port!",  // ERR_CREATEPORT
    /* 270 */ "Script port is not available!",  // ERR_NOREXX
    /* 271 */ "Error in script port command!",  // ERR_REXXERR
    /* 272 */ "Callback function must return a string!",  // ERR_STRCALLBACK
    /* 273 */ "Port name is already in use!",  // ERR_PORTNOTAVAIL
    /* 274 */ "Invalid 8SVX file!",  // ERR_BAD8SVX
    /* 275 */ "Compression format is not supported!",  // ERR_CMPUNSUPPORTED
    /* 276 */ "Invalid WAVE file!",  // ERR_BADWAVE
    /* 277 */ "This music is not in pause state!",  // ERR_MUSNOTPAUSED
    /* 278 */ "Loading music %s",  // MSG_LOADINGMUSIC
    /* 279 */ "Invalid configuration!",  // ERR_CONFIG2
    /* 280 */ "In function",  // MSG_INFUNCTION
    /* 281 */ "Unknown executable type!",  // ERR_EXETYPE
    /* 282 */ "Cannot open audio device!",  // ERR_OPENAUDIO
    /* 283 */ "Error saving data!",  // ERR_DATATYPESAVE
    /* 284 */ "This data type cannot be saved!",  // ERR_DATATYPESAVE2
    /* 285 */ "Error loading frame!",  // ERR_LOADFRAME
    /* 286 */ "Opening file %s",  // MSG_OPENINGFILE
    /* 287 */ "Loading applet %s",  // MSG_LOADINGAPPLET
    /* 288 */ "Please select desired display mode!",  // MSG_SELECTDISPLAYMODE
    /* 289 */ "Full screen (best fit)|Windowed|Full screen (manual select)",  // MSG_DISPLAYMODEBUTTONS
    /* 290 */ "This function cannot be used with layers enabled!",  // ERR_LAYERSUPPORT2
    /* 291 */ "Invalid short If statement!",  // ERR_SHORTIF
    /* 292 */ "Your system is too old for this function!",  // ERR_SYSTOOOLD
    /* 293 */ "Key not found!",  // ERR_KEYNOTFOUND
    /* 294 */ "Port \"%s\" could not be found!",  // ERR_FINDPORT
    /* 295 */ "Buffer is too small!",  // ERR_TOOSMALL2
    /* 296 */ "Error saving PNG image!",  // ERR_SAVEPNG
    /* 297 */ "This function requires a newer operating system!",  // ERR_NOTIGER
    /* 298 */ "Cannot load audio stream as a sample!",  // ERR_STREAMASSAMPLE
    /* 299 */ "Error setting up audio converter!",  // ERR_AUDIOCONVERTER
    /* 300 */ "Error in render callback!",  // ERR_RENDERCALLBACK
    /* 301 */ "Error setting file attributes!",  // ERR_SETFILEATTR
    /* 302 */ "Error setting file date!",  // ERR_SETFILEDATE
    /* 303 */ "Error setting file comment!",  // ERR_SETFILECOMMENT
    /* 304 */ "Invalid date format specification!",  // ERR_INVALIDDATE
    /* 305 */ "Error locking %s!",  // ERR_LOCK2
    /* 306 */ "Error setting up thread!",  // ERR_THREAD
    /* 307 */ "This feature is not supported on this platform!",  // ERR_UNSUPPORTEDFEAT
    /* 308 */ "Could not allocate audio channel for this sound!",  // ERR_NOCHANNEL
    /* 309 */ "Select applet",  // MSG_SELECTAPPLET
    /* 310 */ "Error creating event object!",  // ERR_CREATEEVENT
    /* 311 */ "Error setting up sound notification!",  // ERR_DSOUNDNOTIFY
    /* 312 */ "Error setting sound notification positions!",  // ERR_DSOUNDNOTIPOS
    /* 313 */ "Error starting sound playback!",  // ERR_DSOUNDPLAY
    /* 314 */ "Error reading audio file properties!",  // ERR_AFILEPROP
    /* 315 */ "Error in media playback engine!",  // ERR_DIRECTSHOW
    /* 316 */ "Error registering window class!",  // ERR_REGCLASS
    /* 317 */ "Error setting up timer function!",  // ERR_TIMER
    /* 318 */ "Error allocating semaphore object!",  // ERR_SEMAPHORE
    /* 319 */ "Tamberlyn currently only supports 8 or 16 bit sounds!",  // ERR_8OR16BITONLY
    /* 320 */ "This function cannot be used while the display is minimized!",  // ERR_DISPMINIMIZED
    /* 321 */ "Error setting up commodity!",  // ERR_COMMODITY
    /* 322 */ "Error creating message port!",  // ERR_MSGPORT
    /* 323 */ "Error converting text!",  // ERR_TEXTCONVERT
    /* 324 */ "Error in text layout engine!",  // ERR_ATSUI
    /* 325 */ "Syntax error in linked file declaration!",  // ERR_LFSYNTAX
    /* 326 */ "A zlib IO error occurred!",  // ERR_ZLIBIO
    /* 327 */ "A zlib stream error occurred!",  // ERR_ZLIBSTREAM
    /* 328 */ "Invalid zlib version detected!",  // ERR_ZLIBVERSION
    /* 329 */ "Invalid or incomplete deflate data (zlib)!",  // ERR_ZLIBDATA
    /* 330 */ "Unknown compression format!",  // ERR_PAKFORMAT
    /* 331 */ "Specified layer is not a text layer!",  // ERR_NOTXTLAYER
    /* 332 */ "Autoscale cannot be used together with DisplayDesktop!",  // ERR_DDAUTOSCALE
    /* 333 */ "Layers cannot be disabled when the layer scaling engine is used!",  // ERR_NODISLAYERS
    /* 334 */ "Cannot modify object while it is locked!",  // ERR_LOCKEDOBJ
    /* 335 */ "Error writing JPEG image!",  // ERR_WRITEJPEG
    /* 336 */ "Video recording cannot be used together with DisplayDesktop!",  // ERR_DDRECVIDEO
    /* 337 */ "This command cannot be used while recording video!",  // ERR_WRONGCMDRECVIDEO
    /* 338 */ "Could not find directory handle %ld!",  // ERR_FINDDIR
    /* 339 */ "Music is not currently playing!",  // ERR_MUSNOTPLYNG2
    /* 340 */ "Could not find pointer %ld!",  // ERR_FINDPOINTER
    /* 341 */ "Invalid pointer image!",  // ERR_POINTERIMG
    /* 342 */ "Cannot find Tamberlyn function at this offset!",  // ERR_READFUNC
    /* 343 */ "Invalid Base64 encoding!",  // ERR_BADBASE64
    /* 344 */ "Specified function is not a user function!",  // ERR_NOTBFUNC
    /* 345 */ "Sprite is not on screen!",  // ERR_SPRITEONSCREEN2
    /* 346 */ "Could not find async draw object %ld!",  // ERR_FINDASYNCDRAW
    /* 347 */ "Cannot free the current pointer!",  // ERR_FREECURPOINTER
    /* 348 */ "Cannot find Tamberlyn table at this offset!",  // ERR_READTABLE
    /* 349 */ "Cannot switch layer mode while async draw is active!",  // ERR_LAYERSWITCH
    /* 350 */ "Unknown video strategy!",  // ERR_VIDEOSTRATEGY
    /* 351 */ "Wrong video strategy for this function!",  // ERR_WRONGVSTRATEGY
    /* 352 */ "Could not find font!",  // ERR_FINDFONT
    /* 353 */ "Cannot link font!",  // ERR_LINKFONT
    /* 354 */ "Could not find font %ld!",  // ERR_FINDFONT2
    /* 355 */ "Font specification must not be a file!",  // ERR_FONTPATH
    /* 356 */ "Unknown font format!",  // ERR_FONTFORMAT
    /* 357 */ "You cannot use coordinate constants here!",  // ERR_NOCOORDCST
    /* 358 */ "This function cannot be used with disk anims!",  // ERR_ANIMDISK
    /* 359 */ "This command cannot be used when SelectAnim() is active!",  // ERR_SELECTANIM
    /* 360 */ "Attempt to modify the active anim!",  // ERR_MODIFYAANIM
    /* 361 */ "Could not find anim stream %ld!",  // ERR_FINDANIMSTREAM
    /* 362 */ "This function requires a newer system version!",  // ERR_NEEDMORPHOS2
    /* 363 */ "Screen mode does not support alpha channels!",  // ERR_SMODEALPHA
    /* 364 */ "Could not find display %ld!",  // ERR_FINDDISPLAY
    /* 365 */ "This BGPic is used by several displays!",  // ERR_MULTIBGPIC
    /* 366 */ "Cannot free the active display!",  // ERR_FREEADISPLAY
    /* 367 */ "This function cannot be used on a closed display!",  // ERR_CLOSEDDISPLAY
    /* 368 */ "Error adding application icon!",  // ERR_ADDAPPICON
    /* 369 */ "Display does not fit on the screen!",  // ERR_SCREENSIZE
    /* 370 */ "Images have different depths!",  // ERR_DIFFDEPTH
    /* 371 */ "Video recording is not supported with multiple displays!",  // ERR_VIDRECMULTI
    /* 372 */ "And Action!",  // MSG_ANDACTION
    /* 373 */ "Video recording is not supported for transparent displays!",  // ERR_VIDRECTRANS
    /* 374 */ "This function requires a newer operating system version!",  // ERR_NEEDOS41
    /* 375 */ "Error obtaining system image!",  // ERR_SYSIMAGE
    /* 376 */ "Error creating system button!",  // ERR_SYSBUTTON
    /* 377 */ "Anim file \"%s\" is in an unknown/unsupported format!",  // ERR_OPENANIM2
    /* 378 */ "Sound file \"%s\" is in an unknown/unsupported format!",  // ERR_OPENSOUND2
    /* 379 */ "Image file \"%s\" is in an unknown/unsupported format!",  // ERR_LOADPICTURE2
    /* 380 */ "Error allocating signal!",  // ERR_SIGNAL
    /* 381 */ "Error adding application window!",  // ERR_ADDAPPWIN
    /* 382 */ "Unknown clipboard format!",  // ERR_CLIPFORMAT
    /* 383 */ "Invalid order function for sorting!",  // ERR_SORTFUNC
    /* 384 */ "Failed to open clipboard!",  // ERR_CLIPOPEN
    /* 385 */ "Error reading from clipboard!",  // ERR_CLIPREAD
    /* 386 */ "Cannot change size of a BGPic that is selected into a display!",  // ERR_SCALEBGPIC
    /* 387 */ "Cannot use the BGPic that is currently selected as output device!",  // ERR_SELECTBGPIC
    /* 388 */ "Error writing to clipboard!",  // ERR_CLIPWRITE
    /* 389 */ "Cannot find layer \"%s\" in current BGPic!",  // ERR_FINDLAYER
    /* 390 */ "Invalid insert position specified!",  // ERR_INVINSERT
    /* 391 */ "Specified layer already has an async draw object attached!",  // ERR_ALREADYASYNC
    /* 392 */ "Cannot remove layer while it is used by an async draw object!",  // ERR_REMADLAYER
    /* 393 */ "Specified name is too long!",  // ERR_NAMETOOLONG
    /* 394 */ "Group name was already assigned!",  // ERR_GROUPNAMEUSED
    /* 395 */ "Error reading from registry!",  // ERR_REGISTRYREAD
    /* 396 */ "Error writing to registry!",  // ERR_REGISTRYWRITE
    /* 397 */ "Cannot select a BGPic that is currently displayed!",  // ERR_SELECTBGPIC2
    /* 398 */ "Attempt to modify the BGPic currently selected as output device!",  // ERR_MODIFYABGPIC
    /* 399 */ "Async draw object does not belong to the current display!",  // ERR_ADFWRONGDISP
    /* 400 */ "Cannot free display while async draw objects are attached to it!",  // ERR_ADFFREEDISP
    /* 401 */ "Cannot link sprite!",  // ERR_SPRITELINK
    /* 402 */ "Error",  // MSG_ERROR
    /* 403 */ "All sprite frames must have the same size!",  // ERR_WRONGSPRITESIZE
    /* 404 */ "Cannot trim brush because it is fully transparent!",  // ERR_TRANSBRUSH
    /* 405 */ "Error initializing input device!",  // ERR_DINPUT
    /* 406 */ "Error accessing joystick!",  // ERR_JOYSTICK
    /* 407 */ "Error initializing freetype2!",  // ERR_FT2
    /* 408 */ "Specified image does not match required icon dimensions (%s)!",  // ERR_ICONDIMS
    /* 409 */ "Wrong brush type for this function!",  // ERR_BRUSHTYPE
    /* 410 */ "Opening font %s",  // MSG_OPENINGFONT
    /* 411 */ "Transformed vector brushes cannot be used with layers!",  // ERR_TFVBRUSH
    /* 412 */ "Wrong BGPic type for this function!",  // ERR_BGPICTYPE
    /* 413 */ "Cannot convert a transformed vector brush into a BGPic!",  // ERR_TFVBRUSHBGPIC
    /* 414 */ "Cannot convert a transformed vector BGPic into a brush!",  // ERR_TFVBGPICBRUSH
    /* 415 */ "Could not find path %ld!",  // ERR_FINDPATH
    /* 416 */ "Cannot draw empty path!",  // ERR_EMPTYPATH
    /* 417 */ "You must use the inbuilt font engine for vector text!",  // ERR_VFONTTYPE
    /* 418 */ "Error setting up vector font!",  // ERR_VFONT
    /* 419 */ "Error creating shortcut!",  // ERR_CREATESHORTCUT
    /* 420 */ "Access denied!",  // ERR_NOACCESS
    /* 421 */ "This function is not supported on this platform!",  // ERR_BADPLATFORM
    /* 422 */ "This plugin requires at least Tamberlyn %s!",  // ERR_NEWTBPLUGIN
    /* 423 */ "Plugin has an incompatible version!",  // ERR_PLUGINVER
    /* 424 */ "Plugin was built for a different architecture!",  // ERR_PLUGINARCH
    /* 425 */ "Error loading image %s!",  // ERR_IMAGEERROR
    /* 426 */ "Cannot render layer because it is attached to async draw object!",  // ERR_RENDERADLAYER
    /* 427 */ "No joystick at specified port!",  // ERR_NOJOYATPORT
    /* 428 */ "Could not find connection %ld!",  // ERR_FINDCLIENT
    /* 429 */ "The following network error occurred:\n%s",  // ERR_SOCKET
    /* 430 */ "Could not initialize base socket interface!",  // ERR_OPENSOCKET
    /* 431 */ "Could not find server %ld!",  // ERR_FINDSERVER
    /* 432 */ "Error setting socket options!",  // ERR_SOCKOPT
    /* 433 */ "Error obtaining peer name!",  // ERR_PEERNAME
    /* 434 */ "Error obtaining host name!",  // ERR_HOSTNAME
    /* 435 */ "Unknown protocol in URL!",  // ERR_UNKPROTOCOL
    /* 436 */ "Invalid URL specified!",  // ERR_BADURL
    /* 437 */ "HTTP error %ld occurred!",  // ERR_HTTPERROR
    /* 438 */ "Unsupported HTTP transfer mode!",  // ERR_HTTPTE
    /* 439 */ "An error occurred during data send!",  // ERR_SENDDATA
    /* 440 */ "Syntax error in configuration file!",  // ERR_INISYNTAX
    /* 441 */ "FTP error %ld occurred!",  // ERR_FTPERROR
    /* 442 */ "Receive timeout reached!",  // ERR_RECVTIMEOUT
    /* 443 */ "Remote server has closed the connection!",  // ERR_RECVCLOSED
    /* 444 */ "Unknown error while receiving data!",  // ERR_RECVUNKNOWN
    /* 445 */ "File %s not found on this server!",  // ERR_FILENOTFOUND
    /* 446 */ "Access denied for specified user/password!",  // ERR_FTPAUTH
    /* 447 */ "No permission to upload file to %s!",  // ERR_UPLOADFORBIDDEN
    /* 448 */ "Error obtaining socket name!",  // ERR_SOCKNAME
    /* 449 */ "Could not find UDP object %ld!",  // ERR_FINDUDPOBJECT
    /* 450 */ "Invalid IP specified!",  // ERR_BADIP
    /* 451 */ "Unable to open connection to X server!",  // ERR_XDISPLAY
    /* 452 */ "Error creating graphics context!",  // ERR_CREATEGC
    /* 453 */ "Error creating pipe!",  // ERR_PIPE
    /* 454 */ "Error initializing GTK!",  // ERR_GTK
    /* 455 */ "This function requires a compositing window manager!",  // ERR_NEEDCOMPOSITE
    /* 456 */ "No ARGB visual available!",  // ERR_NOARGBVISUAL
    /* 457 */ "XFixes extension is not available!",  // ERR_XFIXES
    /* 458 */ "Xcursor library is not available!",  // ERR_XCURSOR
    /* 459 */ "Error configuring ALSA PCM output stream! (#%ld)",  // ERR_ALSAPCM
    /* 460 */ "Error setting environment variable!",  // ERR_SETENV
    /* 461 */ "Error removing environment variable!",  // ERR_UNSETENV
    /* 462 */ "XF86VidMode extension is not available!",  // ERR_XF86VIDMODEEXT
    /* 463 */ "No display modes found!",  // ERR_NODISPMODES
    /* 464 */ "Filter \"%s\" not recognized!",  // ERR_UNKNOWNFILTER
    /* 465 */ "Missing filter name in table field %s!",  // ERR_NOFILTERNAME
    /* 466 */ "Subtable expected in table \"%s\"!",  // ERR_TABEXPECTED2
    /* 467 */ "Specified sample value is out of range!",  // ERR_SMPRANGE
    /* 468 */ "Not enough pixels in image!",  // ERR_NOTENOUGHPIXELS
    /* 469 */ "Could not find video %ld!",  // ERR_FINDVIDEO
    /* 470 */ "Cannot load video %s!",  // ERR_LOADVIDEO
    /* 471 */ "Video is not playing!",  // ERR_VIDNOTPLAYING
    /* 472 */ "Video is not paused!",  // ERR_VIDNOTPAUSED
    /* 473 */ "Unsupported color space!",  // ERR_COLORSPACE
    /* 474 */ "Error in video playback engine!",  // ERR_QUICKTIME
    /* 475 */ "Video is attached to a layer!",  // ERR_VIDATTACHED
    /* 476 */ "Video must be paused or stopped to grab frames!",  // ERR_FGRABVIDSTATE
    /* 477 */ "Specified video frame is out of range!",  // ERR_VIDEOFRAME
    /* 478 */ "Video cannot be transformed!",  // ERR_VIDEOTRANS
    /* 479 */ "Error loading plugin \"%s\"!",  // ERR_LOADPLUGIN
    /* 480 */ "This function requires a vector graphics plugin!",  // ERR_VECGFXPLUGIN
    /* 481 */ "Invalid capture index!",  // ERR_INVCAPIDX
    /* 482 */ "Invalid pattern capture!",  // ERR_INVPATCAP
    /* 483 */ "Malformed pattern! (ends with \"%%\")",  // ERR_MALFORMPAT1
    /* 484 */ "Malformed pattern! (missing \"]\")",  // ERR_MALFORMPAT2
    /* 485 */ "Unbalanced pattern!",  // ERR_UNBALANCEDPAT
    /* 486 */ "Too many captures!",  // ERR_TOOMANYCAPTURES
    /* 487 */ "Missing \"[\" after \"%%f\" in pattern!",  // ERR_MISSINGOPBRACK
    /* 488 */ "Unfinished capture!",  // ERR_UNFINISHEDCAPTURE
    /* 489 */ "Error transforming image!",  // ERR_TFIMAGE
    /* 490 */ "Error drawing path!",  // ERR_DRAWPATH
    /* 491 */ "This function is not supported on mobile devices!",  // ERR_MOBILE
    /* 492 */ "DisplayDesktop is not supported on mobile devices!",  // ERR_DDMOBILE
    /* 493 */ "Multiple displays are not supported on mobile devices!",  // ERR_MULDISMOBILE
    /* 494 */ "Transparent BGPics are not supported on mobile devices!",  // ERR_TRANSBGMOBILE
    /* 495 */ "Cannot modify a sample that is currently playing!",  // ERR_MODIFYPSMP
    /* 496 */ "Callback function must return a table!",  // ERR_TABCALLBACK
    /* 497 */ "Callback function returned an invalid value!",  // ERR_BADCALLBACKRET
    /* 498 */ "This command must not be called from a callback function!",  // ERR_NOCALLBACK
    /* 499 */ "Specified pitch value is too low!",  // ERR_LOWFREQ
    /* 500 */ "Data item not found in specified layer!",  // ERR_FINDLAYERDATA
    /* 501 */ "Filter patterns can only be used on directories!",  // ERR_NODIRPATTERN
    /* 502 */ "Source file format does not support seeking!",  // ERR_SEEKFORMAT
    /* 503 */ "Plugin type not recognized! (%s)",  // ERR_PLUGINTYPE
    /* 504 */ "This command must only be called while in a music callback!",  // ERR_NOMUSICCB
    /* 505 */ "You have to install a \"FillMusicBuffer\" event handler first!",  // ERR_NOFMBHANDLER
    /* 506 */ "Unknown image format specified!",  // ERR_UNKNOWNIMGOUT
    /* 507 */ "Error saving image!",  // ERR_SAVEIMAGE
    /* 508 */ "Unknown anim format specified!",  // ERR_UNKNOWNANMOUT
    /* 509 */ "Error saving anim!",  // ERR_SAVEANIM
    /* 510 */ "Unknown sample format specified!",  // ERR_UNKNOWNSMPOUT
    /* 511 */ "Error saving sample!",  // ERR_SAVESAMPLE
    /* 512 */ "Userdata expected in argument %ld!",  // ERR_UDEXPECTED
    /* 513 */ "Assertion failed!",  // ERR_ASSERTFAILED
    /* 514 */ "This program requires %s!",  // ERR_REQUIREPLUGIN
    /* 515 */ "Absolute path expected!",  // ERR_NOABSPATH
    /* 516 */ "Data item \"%s\" not found in specified object!",  // ERR_FINDOBJECTDATA
    /* 517 */ "All",  // MSG_ALL
    /* 518 */ "Filter",  // MSG_FILTER
    /* 519 */ "This function cannot be used with hardware brushes!",  // ERR_HWBRUSH
    /* 520 */ "Hardware brushes do not support this function!",  // ERR_HWBRUSHFUNC
    /* 521 */ "This image saver does not support alpha channels!",  // ERR_SAVERALPHA
    /* 522 */ "Video is paused!",  // ERR_VIDPAUSED
    /* 523 */ "Video is already playing!",  // ERR_VIDPLAYING
    /* 524 */ "Invalid percent format in table field %s!",  // ERR_PERCENTFORMATSTR
    /* 525 */ "Unsupported screen pixel format!",  // ERR_SCRPIXFMT
    /* 526 */ "Cannot free display before attached satellites have been detached!",  // ERR_SATFREEDISP
    /* 527 */ "Error creating icon!",  // ERR_CREATEICON
    /* 528 */ "Error reading shortcut!",  // ERR_GETSHORTCUT
    /* 529 */ "Unknown MIME type!",  // ERR_UNKNOWNMIMETYPE
    /* 530 */ "No viewer found for this MIME type!",  // ERR_NOMIMEVIEWER
    /* 531 */ "Error in Java environment!",  // ERR_JAVA
    /* 532 */ "Could not find activity!",  // ERR_FINDACTIVITY
    /* 533 */ "Cannot call this command while in BeginRefresh() mode!",  // ERR_BEGINREFRESH
    /* 534 */ "Double buffering cannot be used with video layers!",  // ERR_DBVIDEOLAYER
    /* 535 */ "This functionality is not supported for video layers!",  // ERR_VIDEOLAYER
    /* 536 */ "Video layers are not supported by this display driver!",  // ERR_VIDEOLAYERDRV
    /* 537 */ "Specified layer type does not support this functionality!",  // ERR_BADLAYERTYPE
    /* 538 */ "Video is stopped!",  // ERR_VIDSTOPPED
    /* 539 */ "This function cannot be used with video layers!",  // ERR_VIDLAYERFUNC
    /* 540 */ "Cannot set adapter!",  // ERR_SETADAPTER
    /* 541 */ "Display adapter does not support this function!",  // ERR_DISPLAYADAPTERSUPPORT
    /* 542 */ "Cannot load plugin: %s",  // ERR_DLOPEN
    /* 543 */ "Error loading plugin symbol: %s",  // ERR_PLUGINSYMBOL
    /* 544 */ "Error allocating bitmap!",  // ERR_BITMAP
    /* 545 */ "Error attaching satellite!",  // ERR_SATELLITE
    /* 546 */ "Error reading pixels from hardware bitmap!",  // ERR_READVIDEOPIXELS
    /* 547 */ "Cannot free display while hardware double buffering is active!",  // ERR_HWDBFREEDISP
    /* 548 */ "Cannot close display while hardware brushes are attached to it!",  // ERR_HWBMCLOSEDISP
    /* 549 */ "Hardware brush is not compatible with the current display!",  // ERR_INCOMPATBRUSH
    /* 550 */ "Error adding system event!",  // ERR_ADDSYSEVENT
    /* 551 */ "Could not seek file!",  // ERR_SEEKFILE
    /* 552 */ "Error closing file handle!",  // ERR_CLOSEFILE
    /* 553 */ "Cannot find plugin %s!",  // ERR_FINDPLUGIN
    /* 554 */ "Plugin %s has already been loaded!",  // ERR_PLUGINDOUBLET
    /* 555 */ "Application error!",  // ERR_APPLICATION
    /* 556 */ "This function requires an application!",  // ERR_NEEDAPPLICATION
    /* 557 */ "Could not find application!",  // ERR_FINDAPPLICATION
    /* 558 */ "Error sending message!",  // ERR_SENDMESSAGE
    /* 559 */ "Could not find menu %ld!",  // ERR_FINDMENU
    /* 560 */ "Menu tree definition is too complex!",  // ERR_MENUCOMPLEXITY
    /* 561 */ "Error creating menu!",  // ERR_CREATEMENU
    /* 562 */ "Error obtaining visual information!",  // ERR_VISUALINFO
    /* 563 */ "Error attaching menu!",  // ERR_SETMENU
    /* 564 */ "Cannot free menu while it is still attached to a display!",  // ERR_MENUATTACHED
    /* 565 */ "Cannot find menu item %s!",  // ERR_FINDMENUITEM
    /* 566 */ "No menu attached to this display!",  // ERR_NOMENU
    /* 567 */ "Empty menu trees are not allowed!",  // ERR_EMPTYMENUTREE
    /* 568 */ "Tag expected!",  // ERR_TAGEXPECTED
    /* 569 */ "This functionality is not supported in full screen mode!",  // ERR_FULLSCREEN
    /* 570 */ "Error creating dock icon!",  // ERR_CREATEDOCKY
    /* 571 */ "Error updating icon!",  // ERR_UPDATEICON
    /* 572 */ "Menu is already attached!",  // ERR_DOUBLEMENU
    /* 573 */ "Error showing context menu!",  // ERR_CONTEXTMENU
    /* 574 */ "This function cannot be used with vector brushes!",  // ERR_VECTORBRUSH
    /* 575 */ "Application does not expose a context menu!",  // ERR_NOCONTEXTMENU
    /* 576 */ "Invalid menu accelerator!",  // ERR_ACCELERATOR
    /* 577 */ "Could not find monitor %ld!",  // ERR_FINDMONITOR
    /* 578 */ "Monitor %ld is already in fullscreen mode!",  // ERR_MONITORFULLSCREEN
    /* 579 */ "Specified monitor is out of range!",  // ERR_MONITORRANGE
    /* 580 */ "Error obtaining monitor information!",  // ERR_GETMONITORINFO
    /* 581 */ "Error setting screen mode!",  // ERR_SCREENMODE
    /* 582 */ "Compression is not supported!",  // ERR_NOCOMPRESS
    /* 583 */ "Error grabbing screen pixels!",  // ERR_GRABSCREEN
    /* 584 */ "Error allocating audio channel!",  // ERR_ALLOCCHANNEL
    /* 585 */ "Invalid tag format in require declaration!",  // ERR_REQUIRETAGFMT
    /* 586 */ "Error allocating alpha channel!",  // ERR_ALLOCALPHA
    /* 587 */ "Error allocating mask!",  // ERR_ALLOCMASK
    /* 588 */ "Music is paused. Use ResumeMusic() to resume playback!",  // ERR_MUSPAUSED
    /* 589 */ "Music is already playing!",  // ERR_MUSPLAYING
    /* 590 */ "Could not determine file size!",  // ERR_FILESIZE
    /* 591 */ "Error examining file system object!",  // ERR_STAT
    /* 592 */ "This server requires user authentification!",  // ERR_REQAUTH
    /* 593 */ "Required table field \"%s\" is missing!",  // ERR_MISSINGFIELD
    /* 594 */ nullptr,
    /* 595 */ nullptr,
    /* 596 */ nullptr,
    /* 597 */ nullptr,
    /* 598 */ nullptr,
    /* 599 */ nullptr,
    /* 600 */ nullptr,
    /* 601 */ nullptr,
    /* 602 */ nullptr,
    /* 603 */ nullptr,
    /* 604 */ "Opening video %s",  // MSG_OPENINGVIDEO
    /* 605 */ nullptr,
    /* 606 */ nullptr,
    /* 607 */ nullptr,
    /* 608 */ nullptr,
    /* 609 */ nullptr,
    /* 610 */ nullptr,
    /* 611 */ nullptr,
    /* 612 */ nullptr,
    /* 613 */ nullptr,
    /* 614 */ nullptr,
    /* 615 */ nullptr,
    /* 616 */ nullptr,
    /* 617 */ nullptr,
    /* 618 */ nullptr,
    /* 619 */ nullptr,
    /* 620 */ nullptr,
    /* 621 */ nullptr,
    /* 622 */ nullptr,
    /* 623 */ nullptr,
    /* 624 */ nullptr,
    /* 625 */ nullptr,
    /* 626 */ nullptr,
    /* 627 */ nullptr,
    /* 628 */ nullptr,
    /* 629 */ nullptr,
    /* 630 */ nullptr,
    /* 631 */ nullptr,
    /* 632 */ nullptr,
    /* 633 */ nullptr,
    /* 634 */ nullptr,
    /* 635 */ nullptr,
    /* 636 */ nullptr,
    /* 637 */ nullptr,
    /* 638 */ nullptr,
    /* 639 */ nullptr,
    /* 640 */ nullptr,
    /* 641 */ nullptr,
    /* 642 */ nullptr,
    /* 643 */ nullptr,
    /* 644 */ nullptr,
    /* 645 */ nullptr,
    /* 646 */ nullptr,
    /* 647 */ nullptr,
    /* 648 */ nullptr,
    /* 649 */ nullptr,
    /* 650 */ nullptr,
    /* 651 */ nullptr,
    /* 652 */ nullptr,
    /* 653 */ nullptr,
    /* 654 */ nullptr,
    /* 655 */ nullptr,
    /* 656 */ nullptr,
    /* 657 */ nullptr,
    /* 658 */ nullptr,
    /* 659 */ nullptr,
    /* 660 */ nullptr,
    /* 661 */ nullptr,
    /* 662 */ nullptr,
    /* 663 */ nullptr,
    /* 664 */ nullptr,
    /* 665 */ nullptr,
    /* 666 */ nullptr,
    /* 667 */ nullptr,
    /* 668 */ nullptr,
    /* 669 */ nullptr,
    /* 670 */ nullptr,
    /* 671 */ nullptr,
    /* 672 */ nullptr,
    /* 673 */ nullptr,
    /* 674 */ nullptr,
    /* 675 */ nullptr,
    /* 676 */ nullptr,
    /* 677 */ nullptr,
    /* 678 */ nullptr,
    /* 679 */ nullptr,
    /* 680 */ nullptr,
    /* 681 */ nullptr,
    /* 682 */ nullptr,
    /* 683 */ nullptr,
    /* 684 */ nullptr,
    /* 685 */ nullptr,
    /* 686 */ nullptr,
    /* 687 */ nullptr,
    /* 688 */ nullptr,
    /* 689 */ nullptr,
    /* 690 */ nullptr,
    /* 691 */ nullptr,
    /* 692 */ nullptr,
    /* 693 */ nullptr,
    /* 694 */ nullptr,
    /* 695 */ nullptr,
    /* 696 */ nullptr,
    /* 697 */ nullptr,
    /* 698 */ nullptr,
    /* 699 */ nullptr,
    /* 700 */ nullptr,
    /* 701 */ nullptr,
    /* 702 */ nullptr,
    /* 703 */ nullptr,
    /* 704 */ nullptr,
    /* 705 */ nullptr,
    /* 706 */ nullptr,
    /* 707 */ nullptr,
    /* 708 */ nullptr,
    /* 709 */ nullptr,
    /* 710 */ nullptr,
    /* 711 */ nullptr,
    /* 712 */ nullptr,
    /* 713 */ nullptr,
    /* 714 */ nullptr,
    /* 715 */ nullptr,
    /* 716 */ nullptr,
    /* 717 */ nullptr,
    /* 718 */ nullptr,
    /* 719 */ nullptr,
    /* 720 */ nullptr,
    /* 721 */ nullptr,
    /* 722 */ nullptr,
    /* 723 */ nullptr,
    /* 724 */ nullptr,
    /* 725 */ nullptr,
    /* 726 */ nullptr,
    /* 727 */ nullptr,
    /* 728 */ nullptr,
    /* 729 */ nullptr,
    /* 730 */ nullptr,
    /* 731 */ nullptr,
    /* 732 */ nullptr,
    /* 733 */ nullptr,
    /* 734 */ nullptr,
    /* 735 */ nullptr,
    /* 736 */ nullptr,
    /* 737 */ nullptr,
    /* 738 */ nullptr,
    /* 739 */ nullptr,
    /* 740 */ nullptr,
    /* 741 */ nullptr,
    /* 742 */ nullptr,
    /* 743 */ nullptr,
    /* 744 */ nullptr,
    /* 745 */ nullptr,
    /* 746 */ nullptr,
    /* 747 */ nullptr,
    /* 748 */ nullptr,
    /* 749 */ nullptr,
    /* 750 */ nullptr,
    /* 751 */ nullptr,
    /* 752 */ nullptr,
    /* 753 */ nullptr,
    /* 754 */ nullptr,
    /* 755 */ nullptr,
    /* 756 */ nullptr,
    /* 757 */ nullptr,
    /* 758 */ nullptr,
    /* 759 */ nullptr,
    /* 760 */ nullptr,
    /* 761 */ nullptr,
    /* 762 */ nullptr,
    /* 763 */ "This functionality is only available to applets compiled by Tamberlyn %s or higher!",  // ERR_OLDAPPLET
    /* 764 */ nullptr,
    /* 765 */ nullptr,
    /* 766 */ nullptr,
    /* 767 */ nullptr,
    /* 768 */ nullptr,
    /* 769 */ nullptr,
    /* 770 */ "Invalid parameter for console argument!",  // ERR_CONSOLEARG
    /* 771 */ nullptr,
    /* 772 */ nullptr,
    /* 773 */ nullptr,
    /* 774 */ nullptr,
    /* 775 */ "Image \"%s\" does not have a transparent pen!",  // ERR_NOTRANSPARENCY
};

namespace {

// Message id of every built-in code, indexed by code - 1000. Codes without a
// name show message 91; kNoMessage marks the codes whose message is the string
// error argument itself.
constexpr std::array<uint32_t, kBuiltinErrorCount> MakeErrorMessageMap() {
    // The braces zero the array, but zero is itself a message id: row 0 reads "No error
    // occurred!". The zeros must therefore not survive, and the loop that follows overwrites every
    // element before the list is read.
    std::array<uint32_t, kBuiltinErrorCount> map{};
    // This fill has to come before the list is included, because the list entries then overwrite
    // their own elements and whatever they leave alone keeps this id. For example, if the list
    // went from code 1004 straight to 1006, the element for 1005 would still hold 91 and show
    // "Unknown error code!". Gaps inside the range are thus allowed and need no placeholder entry.
    for (uint32_t& id : map) id = MSG_UNKNOWNERROR;
    // Holds the last code accepted, and starts one below the range so that the first code passes
    // the "code <= previous" test. With a first code of 1000 it starts at 999: an entry for 1000
    // passes since 1000 > 999, a second entry for 1000 fails since 1000 <= 1000, and an entry for
    // 999 fails as well. That one test therefore rejects duplicates, wrong order and codes below
    // the range, and it keeps the subtraction that forms the index from wrapping below zero. The
    // value is unsigned, so the first code must be at least 1.
    uint32_t previous = kFirstBuiltinError - 1;
    // Codes are listed once each, in ascending order, inside the built-in
    // range; anything else stops the compile (a throw is not a constant).
#define TB_ERROR(name, code, message)                                        \
    if ((code) <= previous || (code) > kLastBuiltinError) throw "bad error list"; \
    if ((message) != kNoMessage && (message) >= kMessageCount) throw "bad message id"; \
    previous = (code);                                                        \
    map[(code) - kFirstBuiltinError] = (message);
#include "common/error_list.inc"
#undef TB_ERROR
    // Gaps are accepted in the middle of the list but not at its end: the last entry must be
    // exactly kLastBuiltinError. Since codes only ascend, comparing the final value of previous is
    // enough to prove it. A new code added after the present last one needs kLastBuiltinError
    // raised with it, or the range test in the macro fails; raising the constant without adding
    // the entry fails here. An entry whose index lay outside the array would stop the build too,
    // as constant evaluation does not permit an out-of-bounds access.
    if (previous != kLastBuiltinError) throw "error list does not end at the last code";
    // Each element now holds the default id 91, an id below kMessageCount, or kNoMessage. The
    // macro exempts kNoMessage from its bounds test, so code that reads the map must compare with
    // kNoMessage before it uses the value as a row of kMessageTable. The bounds test looks at the
    // number only and not at the row's text, so give a spare row its text before pointing a code
    // at it.
    return map;
}

}  // namespace

// A constexpr function may also run at run time, and constinit rules that out here: the
// initializer has to be a constant expression, so a throw reached in MakeErrorMessageMap becomes a
// compile error. Without the keyword, the compiler could fall back to calling the function at
// startup, where an exception leaving the initializer of a global ends the program through
// std::terminate. It also means the map is filled before any dynamic initialization runs, so
// constructors of globals in other source files can already look up codes in it.
constinit const std::array<uint32_t, kBuiltinErrorCount> kErrorMessageMap = MakeErrorMessageMap();

}  // namespace tb::kernel
