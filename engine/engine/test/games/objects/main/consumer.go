components {
  id: "script"
  component: "/main/consumer.scriptc"
}
