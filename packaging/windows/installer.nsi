; The Windows installer of TARVEK Programmer, made by scripts/windows with NSIS's makensis.
; Per user: it installs into the user's own program folder and Start menu and needs no
; administrator (the tool only opens a serial port, which any user may).
;   makensis -DVERSION=1.0.0 -DSOURCE=<portable folder> -DLISTS=<folder of install.nsh and
;            uninstall.nsh> -DOUTFILE=<setup.exe> installer.nsi
; A 64-bit installer for the 64-bit programs: it runs where they run.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "TARVEK Programmer"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TARVEK Programmer"
!define PUBLISHER "The TARVEK Programmer developers"
; The network addresses that the window remembers (the user's own settings file).
!define HISTORY_DIR "$LOCALAPPDATA\tarvek"
!define HISTORY "${HISTORY_DIR}\tarvek-programmer.ini"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
; The line above the buttons names the program, not the installer's maker.
BrandingText "${PRODUCT} ${VERSION}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!define MUI_ICON "${SOURCE}\..\..\ui\pictures\app_icon.ico"
!define MUI_UNICON "${SOURCE}\..\..\ui\pictures\app_icon.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tarvek-programmer.exe"
!insertmacro MUI_PAGE_WELCOME
!define MUI_DIRECTORYPAGE_TEXT_TOP "A pasta sugerida fica no seu perfil e não pede administrador. \
Uma pasta como Arquivos de Programas só pode ser usada por um administrador."
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE LeaveDirectoryPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; Exit status of an installer or uninstaller that stopped without changing anything.
!define STOPPED 2

; A program of the folder that runs keeps its files: Windows refuses to open a running
; program's file for writing. Asks the operator to close it, and stops if they will not (a
; silent run stops at once); $INSTDIR is left as it was.
!macro WAIT_UNTIL_CLOSED PREFIX
Function ${PREFIX}WaitUntilClosed
  Push $0
  Push $1
  retry:
  StrCpy $1 ""
  IfFileExists "$INSTDIR\tarvek-programmer.exe" 0 cli
  ClearErrors
  FileOpen $0 "$INSTDIR\tarvek-programmer.exe" a
  IfErrors 0 +3
  StrCpy $1 "O TARVEK Programmer"
  Goto ask
  FileClose $0
  cli:
  IfFileExists "$INSTDIR\tarvek-cli.exe" 0 done
  ClearErrors
  FileOpen $0 "$INSTDIR\tarvek-cli.exe" a
  IfErrors 0 +3
  StrCpy $1 "O tarvek-cli"
  Goto ask
  FileClose $0
  Goto done
  ask:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$1 está aberto e usa os arquivos de $INSTDIR.$\n$\n\
Feche-o e clique em Repetir." /SD IDCANCEL IDRETRY retry
  SetErrorLevel ${STOPPED}
  Quit
  done:
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_CLOSED ""
!insertmacro WAIT_UNTIL_CLOSED "un."

; The folder must take files for this user; a folder that only an administrator may write
; (Program Files) fails here, before anything is installed.
Function FolderWritable
  ClearErrors
  CreateDirectory "$INSTDIR"
  FileOpen $0 "$INSTDIR\tarvek-install.tmp" w
  IfErrors 0 +3
  Push 0
  Return
  FileClose $0
  Delete "$INSTDIR\tarvek-install.tmp"
  Push 1
FunctionEnd

Function LeaveDirectoryPage
  Call FolderWritable
  Pop $0
  StrCmp $0 1 +3
  MessageBox MB_OK|MB_ICONEXCLAMATION "Não é possível gravar em $INSTDIR.$\n$\nEscolha uma pasta \
do seu perfil, como a sugerida ($LOCALAPPDATA\Programs\${PRODUCT}), que não pede administrador."
  Abort
FunctionEnd

Section "Install"
  SetShellVarContext current
  Call WaitUntilClosed
  Call FolderWritable
  Pop $0
  StrCmp $0 1 writable
  MessageBox MB_OK|MB_ICONEXCLAMATION "Não é possível gravar em $INSTDIR." /SD IDOK
  SetErrorLevel ${STOPPED}
  Quit
  writable:
  !include "${LISTS}\install.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut's working folder is the output folder at this point: the install folder, not
  ; the last subfolder the file list went into.
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tarvek-programmer.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvek-programmer.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; What the folder holds, in KiB, as the list of programs shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  ; Run in place (_?=): the status of the command is the uninstall's own. Started without it,
  ; the uninstaller starts a copy of itself elsewhere and ends at once with success, whatever
  ; the copy then does.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there, file by file: a folder the user chose is never emptied
; of anything else.
Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESELF" $1
  IfErrors uninstall
  ; The copy that removes the uninstaller: it waits at most 10 s for the uninstaller to end.
  StrCpy $1 0
  retry:
  Delete "$INSTDIR\uninstall.exe"
  IfFileExists "$INSTDIR\uninstall.exe" 0 removed
  IntOp $1 $1 + 1
  IntCmp $1 100 removed
  Sleep 100
  Goto retry
  removed:
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"  ; removed only when empty
  Quit
  uninstall:
  Call un.WaitUntilClosed
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !include "${LISTS}\uninstall.nsh"
  Delete "$INSTDIR\uninstall.exe"
  ; Run in place, the uninstaller cannot delete itself: a copy of it in the user's temporary
  ; folder (where the uninstaller started without _?= runs from too) removes it and the folder
  ; once this one has ended.
  IfFileExists "$INSTDIR\uninstall.exe" 0 gone
  GetTempFileName $0
  Delete $0
  CopyFiles /SILENT "$INSTDIR\uninstall.exe" "$0.exe"
  Exec '"$0.exe" /S /REMOVESELF _?=$INSTDIR'
  gone:
  RMDir "$INSTDIR"
  ; The user's own data stays, as Windows programs leave what they keep in the user's profile:
  ; a silent uninstall keeps the history of network addresses, the port and the files used
  ; last, and one that shows itself asks. The copies of the board's settings (placa\) always
  ; stay: only the operator removes them.
  IfFileExists "${HISTORY}" 0 history_done
  MessageBox MB_YESNO|MB_ICONQUESTION "Apagar também o histórico de endereços de rede, da \
última porta e dos últimos arquivos ($\"${HISTORY}$\")?$\n$\nSe ficar, uma nova instalação o \
encontra. As cópias das configurações da placa ficam sempre." /SD IDNO IDNO history_done
  Delete "${HISTORY}"
  RMDir "${HISTORY_DIR}"  ; removed only when empty
  history_done:
  RMDir "$LOCALAPPDATA\Programs"  ; removed only when empty
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The list's own key, when this entry was all it held (the installer may have made it).
  DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
SectionEnd
