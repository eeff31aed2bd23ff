components {
  id: "script"
  component: "/main/hello.scriptc"
}
