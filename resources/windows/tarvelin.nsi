; The Windows installer of Tarvelin, for all users: tarvelin.exe under Program Files (or where
; the installed version is), a Start-menu entry, "Open with" for assembly sources and text
; files, the install folder on the system Path, and an uninstall entry; the uninstaller removes
; every file, folder and key that the installer made. /S installs and uninstalls silently; the
; pages are English or Simplified Chinese, by the user's language.
;   makensis -DVERSION=… -DEXE=… -DLICENSE=… -DREADME=… -DICON=… -DOUTFILE=… [-DSTRIP_EXE=…]
;            tarvelin.nsi
Unicode true
; The 64-bit stub: a 64-bit program, installed where 64-bit programs go.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define PRODUCT "Tarvelin"
!define PUBLISHER "Tarvelin 开发组"
!define APP_KEY "Software\Classes\Applications\tarvelin.exe"
!define PROGID "Tarvelin.Source"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelin"
!define ENV_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tarvelin"
; An upgrade goes where the installed version is, not to a second copy.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "Tarvelin 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "© 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartTarvelin

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the one for every language that has no pages of its own.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString DESCRIPTION ${LANG_ENGLISH} "Writes a copy of an assembly source without its ; comments"
LangString DESCRIPTION ${LANG_SIMPCHINESE} "写出清除了“;”注释的汇编源程序副本"
LangString PATH_LEFT ${LANG_ENGLISH} "The system Path could not be changed; it is as it was."
LangString PATH_LEFT ${LANG_SIMPCHINESE} "无法修改系统 Path，它保持原样。"

; The types that Tarvelin is offered for under "Open with".
!macro ForEachType MACRO
  !insertmacro ${MACRO} ".asm"
  !insertmacro ${MACRO} ".inc"
  !insertmacro ${MACRO} ".txt"
!macroend

!macro OfferFor EXT
  WriteRegStr HKLM "${APP_KEY}\SupportedTypes" "${EXT}" ""
  WriteRegStr HKLM "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKLM "Software\Classes\${EXT}\OpenWithList\tarvelin.exe" "" ""
!macroend

; Only what the installer added: a type's key and its lists stay where anything else is in them.
!macro WithdrawFrom EXT
  DeleteRegValue HKLM "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
  DeleteRegKey HKLM "Software\Classes\${EXT}\OpenWithList\tarvelin.exe"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Classes\${EXT}\OpenWithProgids"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Classes\${EXT}\OpenWithList"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Classes\${EXT}"
!macroend

; Adds the install folder to the system Path ("add") or takes every entry of it out again
; ("remove"), the other entries as they were. The value is edited in a buffer of its own size
; through the system's calls, since the installer's strings hold 1,024 characters and a
; developer's Path is often longer: a Path that went through them would come back cut.
!macro EditPathFunction UN
Function ${UN}EditPath
  Exch $R9  ; "add" or "remove"
  ; $R0 key, $R1 result, $R2 type, $R3 bytes, $R4 buffer, $R5 the value in it, $R6 $R7 $R8 scratch
  System::Call 'advapi32::RegOpenKeyExW(p -2147483646, w "${ENV_KEY}", i 0, i 3, *p .R0) i .R1'
  ${If} $R1 <> 0
    DetailPrint "$(PATH_LEFT)"
    Goto done
  ${EndIf}
  System::Call 'advapi32::RegQueryValueExW(p R0, w "Path", p 0, *i .R2, p 0, *i .R3) i .R1'
  ${If} $R1 = 2  ; no Path at all
    StrCpy $R2 2
    StrCpy $R3 0
  ${ElseIf} $R1 <> 0
  ${OrIf} $R2 < 1
  ${OrIf} $R2 > 2  ; neither REG_SZ nor REG_EXPAND_SZ: not a Path to edit
    DetailPrint "$(PATH_LEFT)"
    Goto close
  ${EndIf}
  ; ";" + Path + ";", so that each entry stands between two semicolons; zeroed, so that a
  ; value stored without its terminator ends too.
  StrLen $R6 "$INSTDIR"
  IntOp $R6 $R6 + 8
  IntOp $R6 $R6 * 2
  IntOp $R6 $R6 + $R3
  System::Alloc $R6
  Pop $R4
  System::Call 'kernel32::lstrcpyW(p R4, w ";")'
  IntPtrOp $R5 $R4 + 2
  ${If} $R3 > 0
    System::Call 'advapi32::RegQueryValueExW(p R0, w "Path", p 0, p 0, p R5, *i R3) i .R1'
    ${If} $R1 <> 0
      DetailPrint "$(PATH_LEFT)"
      Goto free
    ${EndIf}
  ${EndIf}
  System::Call 'kernel32::lstrcatW(p R4, w ";")'

  StrCpy $R8 0  ; changed
  ${If} $R9 == "add"
    System::Call 'shlwapi::StrStrIW(p R4, w ";$INSTDIR;") p .R6'
    System::Call 'shlwapi::StrStrIW(p R4, w ";$INSTDIR\;") p .R7'
    ${If} $R6 P= 0
    ${AndIf} $R7 P= 0
      ; A Path that ends in ";" keeps its end after the entry, so that the remove gives it back
      ; as it was; an empty one gets the entry alone.
      System::Call 'kernel32::lstrlenW(p R4) i .R3'
      IntOp $R6 $R3 - 2
      IntOp $R6 $R6 * 2
      IntPtrOp $R6 $R4 + $R6
      System::Call 'kernel32::lstrcpynW(w .R7, p R6, i 2)'
      ${If} $R7 == ";"
        IntPtrOp $R7 $R6 + 2
        System::Call 'kernel32::lstrcpyW(p R7, w "")'
        ${If} $R3 > 2
          System::Call 'kernel32::lstrcatW(p R4, w "$INSTDIR;")'
        ${Else}
          System::Call 'kernel32::lstrcatW(p R4, w "$INSTDIR")'
        ${EndIf}
      ${Else}
        System::Call 'kernel32::lstrcatW(p R4, w "$INSTDIR")'
      ${EndIf}
      StrCpy $R8 1
    ${EndIf}
  ${Else}
    ${ForEach} $R7 0 1 + 1
      ${If} $R7 = 0
        StrCpy $R6 ";$INSTDIR;"
      ${Else}
        StrCpy $R6 ";$INSTDIR\;"
      ${EndIf}
      ; What follows the entry moves up over it, its last semicolon kept.
      ${Do}
        System::Call 'shlwapi::StrStrIW(p R4, w R6) p .R1'
        ${IfThen} $R1 P= 0 ${|} ${ExitDo} ${|}
        StrLen $R2 $R6
        IntOp $R2 $R2 - 1
        IntOp $R2 $R2 * 2
        IntPtrOp $R2 $R1 + $R2
        System::Call 'kernel32::lstrlenW(p R2) i .R3'
        IntOp $R3 $R3 + 1
        IntOp $R3 $R3 * 2
        System::Call 'kernel32::RtlMoveMemory(p R1, p R2, p R3)'
        StrCpy $R8 1
      ${Loop}
    ${Next}
    ; The semicolon added at the end goes again.
    System::Call 'kernel32::lstrlenW(p R5) i .R6'
    ${If} $R6 > 0
      IntOp $R6 $R6 - 1
      IntOp $R6 $R6 * 2
      IntPtrOp $R6 $R5 + $R6
      System::Call 'kernel32::lstrcpyW(p R6, w "")'
    ${EndIf}
    ; The type as it was read, where the remove found a value.
    System::Call 'advapi32::RegQueryValueExW(p R0, w "Path", p 0, *i .R2, p 0, p 0) i .R1'
  ${EndIf}

  ${If} $R8 = 1
    System::Call 'kernel32::lstrlenW(p R5) i .R6'
    IntOp $R6 $R6 + 1
    IntOp $R6 $R6 * 2
    System::Call 'advapi32::RegSetValueExW(p R0, w "Path", i 0, i R2, p R5, i R6) i .R1'
    ${If} $R1 <> 0
      DetailPrint "$(PATH_LEFT)"
    ${Else}
      ; Explorer, and the consoles it starts from now on, read the new Path.
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}
  free:
  System::Free $R4
  close:
  System::Call 'advapi32::RegCloseKey(p R0)'
  done:
  Pop $R9
FunctionEnd
!macroend
!insertmacro EditPathFunction ""
!insertmacro EditPathFunction "un."

; Explorer shows the new or withdrawn "Open with" entries without a restart.
!macro AssociationsChanged
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!macroend

; Removes the N folders above DIR that an install made, each only while empty.
!macro RemoveMadeFolders DIR N
  StrCpy $R1 "${DIR}"
  StrCpy $R2 "${N}"
  ${DoWhile} $R2 > 0
    ${GetParent} $R1 $R1
    ${IfThen} $R1 == "" ${|} ${ExitDo} ${|}
    RMDir $R1
    IntOp $R2 $R2 - 1
  ${Loop}
!macroend

Var Made  ; folders above $INSTDIR that did not exist before the first install there

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

; Through Explorer, so that the program runs as the user, not as the installer's administrator,
; and through its Start-menu entry, so that it starts in the entry's working folder.
Function StartTarvelin
  Exec '"$WINDIR\explorer.exe" "$SMPROGRAMS\Tarvelin.lnk"'
FunctionEnd

; The installed version elsewhere is removed first (a move, say to the folder chosen with /D=):
; two copies would share one uninstall entry, and one of them would be left behind.
Function RemoveInstalledElsewhere
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegDWORD $R3 HKLM "${UNINSTALL_KEY}" "MadeFolders"
  ${If} $R0 == $INSTDIR
    ; The same folder: what its first install made is still what this one made.
    IntOp $Made $R3 + 0
    Return
  ${EndIf}
  ${GetParent} $INSTDIR $R1
  StrCpy $Made 0
  ${DoUntil} $R1 == ""
    ${IfThen} ${FileExists} "$R1\*.*" ${|} ${ExitDo} ${|}
    IntOp $Made $Made + 1
    ${GetParent} $R1 $R1
  ${Loop}
  ${IfThen} $R0 == "" ${|} Return ${|}
  ${If} ${FileExists} "$R0\uninstall.exe"
    ExecWait '"$R0\uninstall.exe" /S _?=$R0'
    ; Run in place, the uninstaller could not remove itself and its folder.
    Delete "$R0\uninstall.exe"
    RMDir "$R0"
  ${EndIf}
  ; Also where the folder was deleted by hand, or an older uninstaller knew less: its Path
  ; entry and the empty folders made for it go. (EditPath takes $R0 to $R8 for its own.)
  StrCpy $1 $INSTDIR
  StrCpy $2 $R0
  StrCpy $3 $R3
  StrCpy $INSTDIR $2
  Push "remove"
  Call EditPath
  StrCpy $INSTDIR $1
  !insertmacro RemoveMadeFolders $2 $3
FunctionEnd

Section "Tarvelin"
  Call RemoveInstalledElsewhere
  SetOutPath "$INSTDIR"
  File "/oname=tarvelin.exe" "${EXE}"
  !ifdef STRIP_EXE
    File "/oname=tarvelin-strip.exe" "${STRIP_EXE}"
  !endif
  File "/oname=LICENSE.txt" "${LICENSE}"
  File "/oname=README.txt" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The working folder is each user's own Documents, so that the first open dialog shows the
  ; user's files, not the program's; the shell expands the variable as the entry starts.
  StrCpy $OUTDIR "%USERPROFILE%\Documents"
  CreateShortcut "$SMPROGRAMS\Tarvelin.lnk" "$INSTDIR\tarvelin.exe" "" "$INSTDIR\tarvelin.exe" 0 \
    SW_SHOWNORMAL "" "$(DESCRIPTION)"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${APP_KEY}" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKLM "${APP_KEY}\DefaultIcon" "" "$INSTDIR\tarvelin.exe,0"
  WriteRegStr HKLM "${APP_KEY}\shell\open\command" "" '"$INSTDIR\tarvelin.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "汇编源程序"
  WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\tarvelin.exe,0"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\tarvelin.exe" "%1"'
  !insertmacro ForEachType OfferFor
  !insertmacro AssociationsChanged

  Push "add"
  Call EditPath

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvelin.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "MadeFolders" $Made
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\tarvelin.exe"
  Delete "$INSTDIR\tarvelin-strip.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "MadeFolders"
  !insertmacro RemoveMadeFolders $INSTDIR $0
  Delete "$SMPROGRAMS\Tarvelin.lnk"

  Push "remove"
  Call un.EditPath
  !insertmacro ForEachType WithdrawFrom
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  DeleteRegKey HKLM "${APP_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  !insertmacro AssociationsChanged
SectionEnd
